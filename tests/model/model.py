#!/usr/bin/env python3
"""A second, independent model of a whole offline morsecard run.

It follows the program from the start-up screen through every pass of the block loop to the
shutdown, and gives the 4000 bytes of text video memory left at exit and the decoded text (every
glyph of the text window, as code page 437 bytes). The frame spectrum is computed from its defining
sums, not the program's straight-line scheme, so the two can be compared.

Offline time: pass p starts block p into one buffer and analyses the other, which holds block
p - 1 (pass 1 analyses the zeros of bufferA). The keys of pass p are handled in its wait before the
block completes. When the input ends, blocks past the end are silence (128), and ESC is typed in
the wait of the pass that records block E + 122, E being the first block lying wholly past the
end, after that pass's keys.

Use as a module (Model, run_model) or from the command line:
    model.py --input cw.wav [--card "A220 I7 D1 T4"] [--keys 5:s,9:Up] [--dump-screen F]
             [--text-out F]
"""

import argparse
import sys
import wave

# --- integer helpers -------------------------------------------------------------------------


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def u16(v):
    return v & 0xFFFF


def u32(v):
    return v & 0xFFFFFFFF


def tdiv(a, b):
    """Signed division truncating toward zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


# --- constants --------------------------------------------------------------------------------

BLOCK = 750
SILENT_BLOCKS_AT_END = 122  # blocks of silence recorded after the input before ESC
# 16 x cos(2 pi m / 32), rounded.
TWIDDLE = [16, 16, 15, 13, 11, 9, 6, 3, 0, -3, -6, -9, -11, -13, -15, -16,
           -16, -16, -15, -13, -11, -9, -6, -3, 0, 3, 6, 9, 11, 13, 15, 16]
COS_ROWS = [[TWIDDLE[(k * n) % 32] for n in range(32)] for k in range(16)]
SIN_ROWS = [[TWIDDLE[(k * n + 8) % 32] for n in range(32)] for k in range(16)]

MORSE_TABLE = {
    2: 84, 3: 69, 4: 77, 5: 65, 6: 78, 7: 73, 8: 79, 9: 87, 10: 75, 11: 85, 12: 71, 13: 82,
    14: 68, 15: 83, 17: 74, 18: 89, 19: 154, 20: 81, 21: 142, 22: 88, 23: 86, 24: 153, 25: 80,
    26: 67, 27: 70, 28: 90, 29: 76, 30: 66, 31: 72, 32: 48, 33: 49, 35: 50, 36: 165, 39: 51,
    41: 143, 46: 61, 47: 52, 48: 57, 54: 47, 56: 56, 59: 144, 60: 55, 62: 54, 63: 53, 76: 44,
    82: 124, 85: 46, 87: 36, 94: 45, 106: 59, 115: 63, 120: 58,
}
assert len(MORSE_TABLE) == 52

KEY_ESC, KEY_UP, KEY_DOWN = 0x011B, 0x4800, 0x5000
KEY_SHIFT_UP, KEY_SHIFT_DOWN, KEY_LEFT, KEY_RIGHT = 0x4838, 0x5032, 0x4B00, 0x4D00

# --- the command line's key script --------------------------------------------------------------

_KEY_RUNS = [
    (0x02, "1234567890-=", "!@#$%^&*()_+"),
    (0x10, "qwertyuiop[]", "QWERTYUIOP{}"),
    (0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"),
    (0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"),
]
_NAMED_KEYS = {"ESC": KEY_ESC, "Up": KEY_UP, "Down": KEY_DOWN, "Left": KEY_LEFT,
               "Right": KEY_RIGHT, "ShiftUp": KEY_SHIFT_UP, "ShiftDown": KEY_SHIFT_DOWN,
               "Space": 0x3920}


def char_key_code(c):
    if c == " ":
        return 0x3920
    for first, plain, shifted in _KEY_RUNS:
        for keys in (plain, shifted):
            at = keys.find(c)
            if at >= 0:
                return ((first + at) << 8) | ord(c)
    raise ValueError("no key types %r" % c)


def parse_keys(script):
    """PASS:KEY[,PASS:KEY...] into a list of (pass, code); a KEY is at least one character."""
    keys = []
    at = 0
    while at < len(script):
        colon = script.index(":", at)
        end = script.find(",", colon + 2)
        if end < 0:
            end = len(script)
        pass_number = int(script[at:colon])
        token = script[colon + 1:end]
        if token in _NAMED_KEYS:
            code = _NAMED_KEYS[token]
        elif len(token) == 6 and token.startswith("0x"):
            code = int(token[2:], 16)
        else:
            assert len(token) == 1, token
            code = char_key_code(token)
        keys.append((pass_number, code))
        at = end + 1
    return keys


# --- the model ----------------------------------------------------------------------------------


class IntervalWindow:
    def __init__(self):
        self.history = [0] * 255
        self.sum = 0
        self.count = 0
        self.started = False
        self.average = 0


class Model:
    def __init__(self, card_type=2):
        self.card_type = card_type
        self.screen = bytearray(b"\x20\x07" * 2000)
        self.attribute = 0x07  # the console's text attribute
        self.cursor = (0, 0)
        self.text = bytearray()
        # Settings
        self.beep_on = 0
        self.tune_out = 1
        self.auto_freq_adj = 1
        self.auto_track = 1
        self.offset = 2
        self.mark_threshold = 8
        self.space_threshold = 7
        self.smo_morse = 255
        self.nois = 2
        self.skip = 9
        self.signal_bin = 4
        self.noise_bin = 2
        self.smooth = 1
        if card_type == 2:
            self.max_rate, self.min_rate = 45454, 5000
        else:
            self.max_rate, self.min_rate = 22000, 3000
        self.requested_rate = self.max_rate
        # RunState
        self.programmed_rate = 0
        self.dma_over_runs = 0
        self.quit = 0
        # spectrum
        self.frame_magnitudes = [0] * 15
        self.bin_levels = [0] * 15
        self.previous_levels = [0] * 15
        self.bin_sums = [0] * 15
        self.history = [[0] * 15 for _ in range(255)]
        self.primed = 0
        self.peak_hold = [0] * 16
        # detector
        self.signal_level = 0
        self.overall_level = 0
        self.noise_level = 0
        self.threshold = 0
        self.key_down = 0
        self.prev_key_down = 0
        # timing
        self.duration = 0
        self.mark_window = IntervalWindow()
        self.space_window = IntervalWindow()
        # decoder
        self.morse_code = 0
        self.morse_weight = 1
        self.elements = 0
        self.char_pending = 0
        # windows
        self.text_column = 1
        self.element_column = 1

    # --- cells ---

    def glyph(self, row, column, g):
        self.screen[row * 160 + column * 2] = g & 0xFF

    def attr(self, row, column, a):
        self.screen[row * 160 + column * 2 + 1] = a & 0xFF

    def cell(self, row, column, g, a):
        self.glyph(row, column, g)
        self.attr(row, column, a)

    def move_cells(self, from_row, from_col, to_row, to_col, count):
        for i in range(count):
            src = from_row * 160 + (from_col + i) * 2
            dst = to_row * 160 + (to_col + i) * 2
            self.screen[dst] = self.screen[src]
            self.screen[dst + 1] = self.screen[src + 1]

    # --- console ---

    def console_clear(self):
        for i in range(2000):
            self.screen[2 * i] = 32
            self.screen[2 * i + 1] = self.attribute
        self.cursor = (0, 0)

    def console_goto(self, x, y):
        if 1 <= x <= 80 and 1 <= y <= 25:
            self.cursor = (y - 1, x - 1)

    def console_write(self, data):
        row, column = self.cursor
        for b in data:
            self.cell(row, column, b, self.attribute)
            column += 1
            if column == 80:
                column = 0
                row += 1
                if row == 25:
                    row = 24
                    self.screen[0:3840] = self.screen[160:4000]
                    for c in range(80):
                        self.cell(24, c, 32, self.attribute)
        self.cursor = (row, column)

    def console_clear_to_eol(self):
        row, column = self.cursor
        for c in range(column, 80):
            self.cell(row, c, 32, self.attribute)

    # --- layout ---

    @staticmethod
    def bar_column_colour(column):
        if column < 42:
            return 9
        if column < 57:
            return 10
        if column < 67:
            return 14
        return 12

    def draw_frame(self):
        for c in range(1, 35):
            for r in (0, 11, 22):
                self.glyph(r, c, 196)
        for r in range(1, 23):
            self.glyph(r, 0, 179)
            self.glyph(r, 35, 179)
        for r, c, g in ((0, 0, 218), (0, 35, 191), (11, 0, 195), (11, 35, 180), (22, 0, 192),
                        (22, 35, 217)):
            self.glyph(r, c, g)
        for r in range(15):
            self.glyph(r, 40, 240)

    def put_window_char(self, g, first_row, last_row, column):
        self.glyph(last_row, column, g)
        column += 1
        if column >= 35:
            for r in range(first_row, last_row):
                self.move_cells(r + 1, 1, r, 1, 34)
            for c in range(1, 35):
                self.cell(last_row, c, 32, 7)
            column = 1
        return column

    def put_text_char(self, g):
        self.text.append(g)
        self.text_column = self.put_window_char(g, 1, 10, self.text_column)

    def put_element_char(self, g):
        self.element_column = self.put_window_char(g, 12, 21, self.element_column)

    def shift_keying_strip(self, g):
        self.move_cells(24, 1, 24, 0, 79)
        self.glyph(24, 79, g)

    def plot_level(self, level, g):
        # Levels beyond the row's ends are shown at its first or last cell.
        level = min(max(level, 0), 38)
        self.glyph(15, 41 + level, g)

    def draw_status(self):
        star = lambda flag: b"*" if flag else b" "
        lines = [
            b"(QW) Freq: %-5u %c    DMA Over-Runs: %-3d"
            % (self.requested_rate, star(self.auto_freq_adj)[0], self.dma_over_runs),
            b"(AS) Skip: %-3d        (ER) Smooth  : %-3d  " % (self.skip, self.smooth),
            b"(IO) Mark: %-4u/%-4u  (DF) SmoMorse: %-3d"
            % (self.mark_window.average, self.mark_threshold, self.smo_morse),
            b"(KL) Spc : %-4u/%-4u  (%c%c) Offset  : %3d  "
            % (self.space_window.average, self.space_threshold, 27, 26, self.offset),
            b"(ZX) Nois: %-4u       (?)Autotrak %c" % (self.nois, star(self.auto_track)[0]),
            b"(*) Auto-Freq Adj.    (T) Tuneout %c" % (star(self.tune_out)[0],),
            b"%c and %c focus.  ESC exits.  SHIFT+%c & %c" % (24, 25, 24, 25),
        ]
        for i, line in enumerate(lines):
            self.console_goto(38, 17 + i)
            self.console_write(line)

    def draw_focus_markers(self, on):
        noise_glyph, signal_glyph = (60, 62) if on else (32, 32)
        for r in range(self.noise_bin - 1, self.noise_bin + 2):
            self.glyph(r, 37, noise_glyph)
        for r in range(self.noise_bin - 1, self.noise_bin + 2):
            for c in range(41, 72):
                self.attr(r, c, 8 if (self.tune_out and on) else self.bar_column_colour(c))
        for r in range(self.signal_bin - 2, self.signal_bin + 3):
            self.glyph(r, 38, signal_glyph)
        for r in range(self.signal_bin - 2, self.signal_bin + 3):
            for c in range(41, 72):
                self.attr(r, c, self.bar_column_colour(c) | (0x68 if on else 0))

    # --- spectrum ---

    def analyze_frame(self, block):
        skip = self.skip
        x = [block[(n + 1) * skip] - 128 for n in range(32)]

        def h(v):
            v = s16(v)
            if v == -32768:
                return -16
            return abs(v) >> 11

        for k in range(1, 16):
            p = sum(c * xn for c, xn in zip(COS_ROWS[k], x))
            q = sum(c * xn for c, xn in zip(SIN_ROWS[k], x))
            self.frame_magnitudes[k - 1] = (h(p) + h(q)) & 0xFF

    def reset_smoothing(self):
        self.previous_levels = [0] * 15
        self.bin_sums = [0] * 15
        self.history = [[0] * 15 for _ in range(255)]
        self.primed = 0

    def smooth_frame(self):
        s = self.smooth
        self.previous_levels = list(self.bin_levels)
        if self.primed:
            for i in range(15):
                self.bin_sums[i] = u16(self.bin_sums[i] - self.history[0][i])
        self.primed = 1
        for j in range(s - 1):
            self.history[j] = list(self.history[j + 1])
        newest = [0] * 15
        for i in range(15):
            newest[i] = self.frame_magnitudes[i]
            self.bin_sums[i] = u16(self.bin_sums[i] + self.frame_magnitudes[i])
            self.bin_levels[i] = self.bin_sums[i] // s
        self.history[s - 1] = newest

    def clear_spectrum(self):
        for r in range(15):
            for c in range(41, 72):
                self.cell(r, c, 250, self.bar_column_colour(c))
        self.reset_smoothing()
        self.peak_hold = [0] * 16

    def draw_bars(self):
        for r in range(15):
            level = self.bin_levels[r]
            previous = self.previous_levels[r]
            for c in range(1, min(level, 31) + 1):
                self.glyph(r, 40 + c, 254)
            for c in range(level + 1, min(previous, 31) + 1):
                self.glyph(r, 40 + c, 250)
            if level != 0 and self.peak_hold[r] <= level + 1:
                self.peak_hold[r] = min(level + 1, 31)
                self.glyph(r, 40 + self.peak_hold[r], 7)

    def decay_peaks(self):
        for r in range(15):
            if self.peak_hold[r] > 1:
                self.glyph(r, 40 + self.peak_hold[r], 250)
                self.peak_hold[r] -= 1
                self.glyph(r, 40 + self.peak_hold[r], 7)
            else:
                self.glyph(r, 41, 250)

    # --- detector, timing, decoder ---

    def detector_step(self):
        old = (self.signal_level, self.overall_level, self.noise_level, self.threshold)
        lv = self.bin_levels
        sb, nb = self.signal_bin, self.noise_bin
        signal_sum = sum(lv[sb - 2:sb + 3])
        self.signal_level = tdiv(2 * signal_sum, 5)
        overall_sum = sum(lv)
        if self.tune_out:
            overall_sum -= sum(lv[nb - 1:nb + 2])
        self.overall_level = tdiv(2 * overall_sum, 15)
        self.noise_level = tdiv(2 * (overall_sum - signal_sum), 10)
        for v in old:
            self.plot_level(v, 32)
        self.plot_level(self.overall_level, 30)
        self.plot_level(self.noise_level, 31)
        self.plot_level(self.signal_level, 24)
        self.threshold = self.offset + ((self.overall_level + self.noise_level) >> 1)
        self.plot_level(self.threshold, 179)
        self.prev_key_down = self.key_down
        self.key_down = 1 if self.signal_level > self.threshold else 0
        self.shift_keying_strip(254 if self.key_down else 32)
        self.timing_step(self.prev_key_down, self.key_down)

    def record_interval(self, w, length):
        if u32(w.sum + length) <= w.sum:
            return False
        if w.started:
            w.sum = u32(w.sum - w.history[0])
        w.started = True
        m = self.smo_morse
        w.history[0:m - 1] = w.history[1:m]
        if w.count < m:
            w.count += 1
        elif w.count > m:
            w.sum = u32(w.sum - u16((w.count - m) * w.average))
            w.count = m
        w.history[m - 1] = length
        w.sum = u32(w.sum + length)
        w.average = u16(w.sum // w.count)
        return True

    def timing_step(self, prev_key_down, key_down):
        if prev_key_down != key_down:
            if self.duration >= self.nois:
                if key_down:
                    if (self.record_interval(self.space_window, self.duration)
                            and self.duration >= self.space_threshold):
                        self.end_character(self.duration)
                else:
                    if self.record_interval(self.mark_window, self.duration):
                        if self.duration < self.mark_threshold:
                            self.add_dot()
                        else:
                            self.add_dash()
                self.duration = 0
        elif (not key_down and self.char_pending
              and self.duration > 3 * self.space_threshold):
            self.end_character(self.duration)
            self.record_interval(self.space_window, self.duration)
            self.duration = 0
        self.duration = u16(self.duration + 1)

    def apply_auto_track(self):
        if self.auto_track and self.space_window.count > 20 and self.mark_window.count > 20:
            self.mark_threshold = self.mark_window.average
            self.space_threshold = self.space_window.average

    def add_dot(self):
        self.put_element_char(249)
        self.morse_code = s16(self.morse_code + self.morse_weight)
        self.morse_weight = s16(2 * self.morse_weight)
        self.elements += 1
        self.char_pending = 1

    def add_dash(self):
        self.put_element_char(45)
        self.morse_weight = s16(2 * self.morse_weight)
        self.elements += 1
        self.char_pending = 1

    def end_character(self, space_length):
        if self.char_pending:
            self.morse_code = s16(self.morse_code + self.morse_weight)
            code = self.morse_code
            if self.elements >= 16 or code > 120 or code < 0:
                g = 254
            else:
                g = MORSE_TABLE.get(code, 254)
            self.put_element_char(32)
            self.put_text_char(g)
            if space_length >= 3 * self.space_threshold:
                self.put_text_char(32)
                self.put_element_char(32)
            self.morse_code = 0
            self.morse_weight = 1
            self.elements = 0
        self.char_pending = 0

    # --- sample rate ---

    @staticmethod
    def sample_rate_for(rate):
        c = (rate // 2 + 1000000) // rate
        tc = 256 - c if c <= 255 else 0
        return u16(1000000 // (256 - tc))

    # --- keys ---

    def handle_key(self, code):
        self.draw_focus_markers(False)
        whole = {
            KEY_ESC: "esc", KEY_UP: "up", KEY_DOWN: "down", KEY_SHIFT_UP: "shup",
            KEY_SHIFT_DOWN: "shdown", KEY_LEFT: "left", KEY_RIGHT: "right",
        }.get(code)
        if whole == "esc":
            self.quit = 1
        elif whole == "up":
            if self.signal_bin > 2:
                self.signal_bin -= 1
        elif whole == "down":
            if self.signal_bin < 12:
                self.signal_bin += 1
        elif whole == "shup":
            if self.noise_bin > 1:
                self.noise_bin -= 1
        elif whole == "shdown":
            if self.noise_bin < 13:
                self.noise_bin += 1
        elif whole == "left":
            if self.offset > 0:
                self.offset -= 1
        elif whole == "right":
            if self.offset < 32:
                self.offset += 1
        else:
            self.handle_character(code & 0xFF)
        self.draw_focus_markers(True)

    def handle_character(self, c):
        if c < 0x20 or c > 0x7A:
            return
        ch = chr(c)
        status = True
        clear = False
        if ch == " ":
            self.beep_on ^= 1
        elif ch == "*":
            self.auto_freq_adj ^= 1
        elif ch == "?":
            self.auto_track ^= 1
        elif ch in "Tt":
            self.tune_out ^= 1
        elif ch in "Aa":
            status = self.skip > 1
            if status:
                self.skip -= 1
        elif ch in "Ss":
            status = self.skip < 128
            if status:
                self.skip += 1
        elif ch in "Ee":
            status = clear = self.smooth > 1
            if status:
                self.smooth -= 1
        elif ch in "Rr":
            status = clear = self.smooth < 255
            if status:
                self.smooth += 1
        elif ch in "Dd8":
            status = self.smo_morse > 11
            if status:
                self.smo_morse -= 1
        elif ch in "Ff":
            status = self.smo_morse < 255
            if status:
                self.smo_morse += 1
        elif ch in "ioIOklKLzxZX":
            name = {"i": "mark_threshold", "o": "mark_threshold", "I": "mark_threshold",
                    "O": "mark_threshold", "k": "space_threshold", "l": "space_threshold",
                    "K": "space_threshold", "L": "space_threshold", "z": "nois", "x": "nois",
                    "Z": "nois", "X": "nois"}[ch]
            v = getattr(self, name)
            if ch in "ikz":
                status = v > 1
                v -= 1
            elif ch in "olx":
                status = v < 9999
                v += 1
            elif ch in "IKZ":
                status = v > 100
                v -= 100
            else:
                status = v < 9899
                v += 100
            if status:
                setattr(self, name, v)
        elif ch in "Qq":
            if self.requested_rate > self.min_rate:
                self.requested_rate = u16(self.requested_rate - 1500)
            return
        elif ch in "Ww":
            if self.requested_rate < self.max_rate:
                self.requested_rate = u16(self.requested_rate + 1500)
            return
        else:
            return
        if status:
            self.draw_status()
            if clear:
                self.clear_spectrum()


class Unmodelled(Exception):
    """The run leaves what the model can follow (audio resampled to a changed card rate)."""


def run_model(samples, file_rate, card_type=2, keys=()):
    """samples: the 8-bit unsigned input at file_rate. Returns (screen bytes, text bytes, passes)."""
    m = Model(card_type)
    # Start-up, from the screen clear on.
    m.console_clear()
    m.clear_spectrum()
    m.draw_frame()
    m.draw_focus_markers(True)
    tail = bytes([128]) * (4097 - BLOCK)
    buffer_a = bytearray(BLOCK) + bytearray(tail)
    buffer_b = bytearray(BLOCK) + bytearray(tail)
    m.draw_status()
    buffer_a[0:751] = bytes(751)
    m.draw_status()

    scheduled = {}
    for p, code in keys:
        scheduled.setdefault(p, []).append(code)
    samples = bytes(samples)
    total = len(samples)
    position = 0.0  # input samples consumed so far
    resampled = False
    samples_since_refresh = 0
    record_into_b = True
    pass_number = 0
    blocks_past_end = 0
    while not m.quit:
        pass_number += 1
        if m.programmed_rate != m.requested_rate:
            r = m.sample_rate_for(m.requested_rate)
            m.requested_rate = r
            m.programmed_rate = r
        # Which block this pass records, and whether it lies wholly past the end of input.
        if m.programmed_rate == file_rate and not resampled:
            start = int(position)
            block = samples[start:start + BLOCK]
            block = block + bytes([128]) * (BLOCK - len(block))
            past_end = start >= total
            position += BLOCK
        else:
            # A changed card rate: the input is resampled; only silence is followed here.
            resampled = True
            start = position
            position += BLOCK * file_rate / m.programmed_rate
            lo, hi = int(start) - 64, int(position) + 64
            if any(b != 128 for b in samples[max(lo, 0):hi]):
                raise Unmodelled("sound at a resampled card rate")
            if position >= total - 256:
                raise Unmodelled("end of input at a resampled card rate")
            block = bytes([128]) * BLOCK
            past_end = False
        record = buffer_b if record_into_b else buffer_a
        analysed = buffer_a if record_into_b else buffer_b
        record_into_b = not record_into_b
        m.apply_auto_track()
        m.analyze_frame(analysed)
        m.smooth_frame()
        m.draw_bars()
        m.detector_step()
        samples_since_refresh = u16(samples_since_refresh + BLOCK)
        if samples_since_refresh >= m.requested_rate:
            m.draw_status()
            samples_since_refresh = 0
            m.decay_peaks()
        for code in scheduled.get(pass_number, ()):
            m.handle_key(code)
        if past_end:
            blocks_past_end += 1
            if blocks_past_end == SILENT_BLOCKS_AT_END + 1:
                m.handle_key(KEY_ESC)
        record[0:BLOCK] = block
    # Shutdown.
    m.console_goto(1, 24)
    m.console_clear_to_eol()
    return bytes(m.screen), bytes(m.text), pass_number


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 1 or w.getnchannels() != 1:
            raise ValueError("%s: not 8-bit mono" % path)
        return w.readframes(w.getnframes()), w.getframerate()


def card_type_of(card):
    card_type = 2
    for token in (card or "").split():
        if token[0].upper() == "T":
            card_type = int(token[1:])
    return card_type


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--input", required=True)
    parser.add_argument("--card", default="A220 I7 D1 T2")
    parser.add_argument("--keys", default="")
    parser.add_argument("--dump-screen")
    parser.add_argument("--text-out")
    args = parser.parse_args()
    samples, rate = read_wav(args.input)
    screen, text, _ = run_model(samples, rate, card_type_of(args.card), parse_keys(args.keys))
    if args.dump_screen:
        with open(args.dump_screen, "wb") as f:
            f.write(screen)
    if args.text_out:
        with open(args.text_out, "wb") as f:
            f.write(text)
    else:
        sys.stdout.write(text.decode("cp437") + "\n")


if __name__ == "__main__":
    main()
