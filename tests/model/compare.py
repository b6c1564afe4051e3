#!/usr/bin/env python3
"""Runs morsecard offline on generated CW recordings with random key scripts and compares the
screen it leaves and the text it decodes with the independent model (model.py), byte by byte.

    compare.py --morsecard BIN --cwgen BIN [--cases 300] [--seed 1] [--jobs 8] [--verbose]

Every case is made from the seed and its number alone, so a failing case can be run again with
--only N. The exit code is 0 when every case agrees (cases the model cannot follow, such as sound
recorded at a changed card rate, are counted apart) and 1 otherwise.
"""

import argparse
import concurrent.futures
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model  # noqa: E402

CARD_RATES = {2: 45454, 4: 22222}
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
SIGNS = "0123456789.,?/=-:;'"
WORDS = ["CQ", "DE", "TEST", "PARIS", "QRZ", "599", "TU", "73", "K", "5NN", "SOS", "EEEE",
         "HI", "RST", "QTH", "NAME", "AGN", "BK", "R", "OK"]

# Keys that change settings, in the script's names; weighted by how often they are drawn.
SETTING_KEYS = (["s", "a", "S", "A", "e", "r", "E", "R", "t", "T", "Left", "Right", "Up", "Down",
                 "ShiftUp", "ShiftDown", "i", "o", "I", "O", "k", "l", "K", "L", "z", "x", "Z",
                 "X", "d", "f", "D", "F", "8", "?", "*", "Space"] * 3
                + ["b", "{", "~", "2", "0x1C0D", "0x001B", "0x0000", "0x4838", "0x5032", "0x3B00",
                   "0x7F7F", "|", ","])
# Bursts: one key many times in one wait.
BURST_KEYS = ["S", "A", "R", "E", "O", "L", "X", "I", "K", "Z", "D", "8", "D", "F", "Right",
              "Left", "Down", "Up", "o", "l", "i", "k", "x", "z"]


def expected_passes(seconds, rate):
    return int(seconds * rate / 750) + 2


def make_case(seed, number):
    """A case: how to make its recording, the card type, the key script and a description."""
    rng = random.Random("%d/%d" % (seed, number))
    card_type = rng.choice([2, 2, 4])
    rate = CARD_RATES[card_type]
    kind = rng.choices(["plain", "keys", "bursts", "rate", "silent", "synthetic", "window",
                        "long"], [3, 5, 3, 1, 1, 2, 1, 1])[0]
    words = []
    for _ in range(rng.choice([1, 2, 3, 4, 5, 8, 12] if kind != "window" else [8, 12])):
        if rng.random() < 0.6:
            words.append(rng.choice(WORDS))
        else:
            words.append("".join(rng.choice(LETTERS + SIGNS) for _ in range(rng.randint(1, 6))))
    if kind == "long":
        # Dash-heavy words: run together they make characters of 16 elements and more.
        words = [rng.choice(["IOOOOTT", "NOOOOO", "TOM", "O", "PARIS", "AOOOOOM", "MOOOOOT"])
                 for _ in range(rng.randint(1, 4))]
    text = " ".join(words)
    # A step lasts 750 samples: 16.5 ms on a type 2 card, 33.75 ms on the others.
    wpm = rng.randint(8, 30 if card_type == 2 else 18)
    # Length of the text in dots (ITU: 50 dots for PARIS), to know how long the run lasts.
    dots = sum(14 * len(word) + 7 for word in words)
    while dots * 1.2 / wpm > 40:
        wpm += 1
    spacing = rate / (32 * 9)
    if rng.random() < 0.75:
        row = rng.choice([1, 2, 3, 4, 4, 4, 4, 5, 6, 7])
        tone = (row + 1) * spacing * rng.uniform(0.95, 1.05)
    else:
        tone = rng.uniform(100, rate / 2 - 100)
    amplitude = rng.choice([0.01, 0.03, 0.06, 0.1, 0.2, 0.3, 0.4, 0.5, 0.7, 0.9, 1.0, 1.0])
    noise = rng.choice([0, 0, 0, 0.005, 0.02, 0.05, 0.1, 0.2, 0.5])
    if kind in ("window", "long"):
        # A clean signal on the signal row, so that the interval windows fill.
        amplitude = rng.choice([0.2, 0.5, 1.0])
        noise = rng.choice([0, 0.01, 0.03])
        tone = 5 * spacing
    lead = round(rng.uniform(0, 1.0), 3)
    tail = round(rng.uniform(0, 1.5), 3)
    if kind == "silent":
        amplitude, noise = 0.0, 0.0
    if kind == "rate":
        noise = 0.0
        tail = round(rng.uniform(4.0, 8.0), 3)
    if kind == "long":
        # Time for the long-silence rule to end a character of many elements.
        tail = round(rng.uniform(3.0, 6.0), 3)
    seconds = lead + tail + dots * 1.2 / wpm
    synthetic = None
    if kind == "synthetic":
        synthetic = rng.randint(1, 10**9)
        seconds = 8.0
    passes = expected_passes(seconds, rate)

    keys = []
    if kind in ("keys", "bursts", "synthetic"):
        for _ in range(rng.randint(1, 25)):
            keys.append((rng.randint(1, passes + 5), rng.choice(SETTING_KEYS)))
        if rng.random() < 0.4:
            # Rate keys that cancel out within one wait, with a redraw between them.
            p = rng.randint(1, passes)
            keys += [(p, "q"), (p, "s"), (p, "W"), (p, "a")]
    if kind == "keys" and rng.random() < 0.2:
        # ESC, and keys after it in the same wait, which still act.
        p = rng.randint(1, passes)
        keys += [(p, "ESC")] + [(p, rng.choice(SETTING_KEYS)) for _ in range(rng.randint(1, 4))]
    if kind in ("bursts", "synthetic"):
        for _ in range(rng.randint(1, 4)):
            p = rng.randint(1, passes)
            key = rng.choice(BURST_KEYS)
            keys += [(p, key)] * (rng.randint(5, 40) if rng.random() < 0.7
                                  else rng.randint(90, 250))
        if rng.random() < 0.3:
            # Shorter interval windows once they hold many lengths.
            keys += [(rng.randint(passes // 3, passes), "D")] * rng.randint(200, 244)
        if rng.random() < 0.4:
            # Strides that read past the block, into the buffers' silent tails.
            keys += [(rng.randint(1, passes // 2), "S")] * rng.randint(15, 119)
    if kind == "window":
        # Shorter interval windows once they hold many lengths, and longer ones again.
        p = rng.randint(passes // 3, 2 * passes // 3)
        keys += [(p, "D")] * rng.randint(150, 244)
        keys += [(rng.randint(p, passes), rng.choice("Ff8?"))] * rng.randint(1, 60)
    if kind == "long":
        # A character gap so long that words run together into characters of many elements.
        keys += [(1, "?")] + [(1, "l")] * rng.randint(10, 50)
    if kind == "rate":
        # Filled in once the recording's length is known (rate_keys).
        keys.append((0, "rate"))
    if kind == "plain" and rng.random() < 0.3:
        keys.append((rng.randint(1, passes), "ESC"))
    if kind == "silent":
        for _ in range(rng.randint(0, 10)):
            keys.append((rng.randint(1, passes + 5), rng.choice(SETTING_KEYS)))
        p = rng.randint(1, passes // 2)
        keys += [(p, "q"), (p + rng.randint(0, 20), "ESC")]
    keys.sort(key=lambda k: k[0])
    script = ",".join("%d:%s" % k for k in keys)
    cwgen_args = ["--text", text, "--wpm", str(wpm), "--tone", "%.2f" % tone,
                  "--amplitude", str(amplitude), "--noise", str(noise),
                  "--seed", str(rng.randint(1, 10**6)), "--rate", str(rate), "--format", "u8",
                  "--lead", str(lead), "--tail", str(tail)]
    if synthetic:
        description = "synthetic T%d seed %d keys %d" % (card_type, synthetic, len(keys))
    else:
        description = "%s T%d %r %dwpm %.0fHz amp %s noise %s keys %d" % (
            kind, card_type, text, wpm, tone, amplitude, noise, len(keys))
    return {"number": number, "card_type": card_type, "cwgen": cwgen_args, "keys": script,
            "synthetic": synthetic, "rate": rate, "description": description}


def wrapping_frame(rng, k, second=False):
    """32 frame samples (-128..127) whose cosine sum of bin k (its sine sum when second) is
    exactly -32768 after the 16-bit wrap: the one sum whose absolute value stays negative."""
    offset = 8 if second else 0
    weights = [model.TWIDDLE[(k * n + offset) % 32] for n in range(32)]
    if all(w % 16 == 0 for w in weights):
        # Bin 8: the sum is -32768 exactly when every sample leans fully against its weight.
        return [-128 if w > 0 else 127 if w < 0 else 0 for w in weights]
    while True:
        x = [rng.randint(-128, 127) for _ in range(32)]
        residual = (32768 - sum(w * v for w, v in zip(weights, x))) % 65536
        if residual >= 32768:
            residual -= 65536
        # Walk the residual down with the largest weights first, then settle the rest in pairs.
        order = sorted(range(32), key=lambda n: -abs(weights[n]))
        for n in order:
            w = weights[n]
            if w == 0:
                continue
            step = max(-128 - x[n], min(127 - x[n], residual // w if w > 0 else -(residual // -w)))
            x[n] += step
            residual -= step * w
        for a in range(32):
            for b in range(32):
                if residual == 0 or weights[a] == 0 or weights[b] == 0:
                    continue
                for da in range(-6, 7):
                    rest = residual - da * weights[a]
                    if rest % weights[b] == 0:
                        db = rest // weights[b]
                        if (-128 <= x[a] + da <= 127 and -128 <= x[b] + db <= 127
                                and a != b):
                            x[a] += da
                            x[b] += db
                            residual = 0
                            break
        if residual == 0:
            return x


def write_synthetic(path, seed, rate):
    """Hard inputs cwgen does not make: keyed full-scale squares on the frame's bins, clipped
    noise, constants, impulses on the stride's grid, and plain keyed sines."""
    rng = random.Random(seed)
    out = bytearray()
    total = 8 * rate
    while len(out) < total:
        length = rng.choice([rng.randint(50, 800), rng.randint(800, 6000),
                             rng.randint(6000, 30000)])
        shape = rng.choice(["square", "square", "noise", "const", "impulse", "sine", "silence",
                            "silence", "frames", "frames"])
        if shape == "frames":
            # Whole blocks, each holding a designed frame at the default stride of 9.
            out += bytes([128]) * (-len(out) % 750)
            frame = wrapping_frame(rng, rng.randint(1, 15), rng.random() < 0.3)
            block = bytearray()
            for b in range(rng.randint(1, 30)):
                data = bytearray([128]) * 750
                if rng.random() < 0.7:
                    for n, v in enumerate(frame):
                        data[(n + 1) * 9] = v + 128
                block += data
        elif shape == "square":
            period = 32 * rng.choice([9, 9, 9, 1, 2, 5, 23, 24, 30]) / rng.randint(1, 15)
            low, high = rng.choice([(0, 255), (0, 255), (28, 228), (100, 156)])
            phase = rng.uniform(0, period)
            block = bytes(high if ((i + phase) % period) < period / 2 else low
                          for i in range(length))
        elif shape == "noise":
            spread = rng.choice([20, 60, 200])
            block = bytes(min(255, max(0, int(rng.gauss(128, spread)))) for _ in range(length))
        elif shape == "const":
            block = bytes([rng.randint(0, 255)]) * length
        elif shape == "impulse":
            every = rng.choice([9, 18, 27, 25, 75])
            value = rng.choice([0, 255])
            block = bytes(value if i % every == 0 else 128 for i in range(length))
        elif shape == "sine":
            hz = rng.uniform(50, rate / 2)
            amplitude = rng.uniform(1, 127)
            block = bytes(int(round(128 + amplitude * math.sin(2 * math.pi * hz * i / rate)))
                          for i in range(length))
        else:
            block = bytes([128]) * length
        out += block
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(bytes(out[:total]))


def rate_keys(case, samples, rate):
    """Keys that change the card's rate in the silent tail and stop before the input ends."""
    rng = random.Random(case["keys"] + case["description"])
    last_sound = max((i for i in range(len(samples)) if samples[i] != 128), default=0)
    first = last_sound // 750 + 3 + rng.randint(5, 30)
    # Passes left before the input ends, were every block taken at the lowest rate (3906).
    budget = max(2, (len(samples) - first * 750) * 3906 // (750 * rate) - 4)
    p = first
    keys = []
    for _ in range(rng.randint(1, 6)):
        keys.append((p, rng.choice(["q", "Q", "w", "W", "q", "s", "Q"])))
        p += rng.randint(0, budget // 10)
    if rng.random() < 0.5:
        # Down to the lowest rates, where the time constant runs out.
        keys += [(p, "q")] * rng.randint(5, 20) + [(p, "s")]
        p += rng.randint(0, budget // 10)
    keys.append((rng.randint(p + 1, max(p + 1, first + budget)), "ESC"))
    return ",".join("%d:%s" % k for k in keys)


def first_difference(expected, got):
    for i in range(min(len(expected), len(got))):
        if expected[i] != got[i]:
            row, column = divmod(i // 2, 80)
            what = "glyph" if i % 2 == 0 else "attribute"
            return "cell (%d, %d) %s: expected %d, got %d" % (row, column, what, expected[i],
                                                              got[i])
    if len(expected) != len(got):
        return "dump of %d bytes, expected %d" % (len(got), len(expected))
    return None


def run_case(case, morsecard, cwgen):
    work = tempfile.mkdtemp(prefix="morsecard-model-")
    try:
        wav = os.path.join(work, "in.wav")
        dump = os.path.join(work, "screen.bin")
        if case["synthetic"]:
            write_synthetic(wav, case["synthetic"], case["rate"])
        else:
            subprocess.run([cwgen] + case["cwgen"] + ["-o", wav], check=True,
                           stdout=subprocess.DEVNULL)
        samples, rate = model.read_wav(wav)
        if case["keys"] == "0:rate":
            case = dict(case, keys=rate_keys(case, samples, rate))
        command = [morsecard, "--receiver", "off", "--headless", "--input", wav, "--dump-screen", dump]
        if case["card_type"] != 2:
            command += ["--card", "A220 I7 D1 T%d" % case["card_type"]]
        if case["keys"]:
            command += ["--keys", case["keys"]]
        env = dict(os.environ)
        env.pop("BLASTER", None)
        run = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=120)
        try:
            screen, text, _ = model.run_model(samples, rate, case["card_type"],
                                              model.parse_keys(case["keys"]))
        except model.Unmodelled as e:
            return "unmodelled", str(e)
        problems = []
        if run.returncode != 0:
            problems.append("exit code %d: %s" % (run.returncode, run.stderr.decode()[-300:]))
        try:
            with open(dump, "rb") as f:
                got_screen = f.read()
        except OSError:
            got_screen = b""
        difference = first_difference(screen, got_screen)
        if difference:
            problems.append("screen: " + difference)
        # The host ends a line at a long pause and at exit; the characters are the program's.
        out = run.stdout.decode("utf-8", "replace").replace("\n", "")
        try:
            got_text = out.encode("cp437")
        except UnicodeEncodeError:
            got_text = out.encode("utf-8")
        if got_text != text:
            at = next((i for i in range(min(len(text), len(got_text)))
                       if text[i] != got_text[i]), min(len(text), len(got_text)))
            problems.append("text differs at %d: expected %r, got %r" % (
                at, text.decode("cp437"), got_text.decode("cp437", "replace")))
        if problems:
            return "differ", "; ".join(problems) + "\n    keys: " + case["keys"]
        return "agree", ""
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--morsecard", required=True)
    parser.add_argument("--cwgen", required=True)
    parser.add_argument("--cases", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--only", type=int, action="append")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    numbers = args.only or list(range(args.cases))
    cases = [make_case(args.seed, n) for n in numbers]
    counts = {"agree": 0, "differ": 0, "unmodelled": 0}
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(run_case, c, args.morsecard, args.cwgen): c for c in cases}
        for future in concurrent.futures.as_completed(futures):
            case = futures[future]
            outcome, detail = future.result()
            counts[outcome] += 1
            if outcome != "agree" or args.verbose:
                print("case %d (%s): %s %s" % (case["number"], case["description"], outcome,
                                               detail))
    print("%d agree, %d differ, %d unmodelled" % (counts["agree"], counts["differ"],
                                                   counts["unmodelled"]))
    return 1 if counts["differ"] else 0


if __name__ == "__main__":
    sys.exit(main())
