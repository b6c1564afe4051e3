#!/usr/bin/env python3
"""Whole-run speed of morsecard beside multimon-ng on one long CW recording.

Makes the recording once (CW with noise, about 40 minutes by default) in a scratch folder, in the
forms morsecard reads (8-bit and 16-bit WAV at the card's 45454 Hz, 16-bit WAV and FLAC at
48 kHz, raw 16-bit at 22050 Hz on standard input) and the raw 22050 Hz form multimon-ng reads, then
runs every case N times, round-robin, and prints the median wall time, how many times real time
that is, its speed as a multiple of multimon-ng's, the same for the CPU time (user and system: on a
shared machine the wall time waits for other work, the CPU time much less), and the median peak
memory (/usr/bin/time %M).

Extra morsecard arguments come from MORSECARD_ARGS (or --args), so the same run compares builds
and settings, e.g. MORSECARD_ARGS='--receiver off'.

    bench/compare-peers.py [--build build/rel] [--morsecard BIN] [--runs 5] [--minutes 40]
                           [--snr 20] [--scratch DIR] [--args '...'] [--only TEXT ...]
"""

import argparse
import os
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CARD_RATE = 45454  # the card's integer rate at time constant 234: files pass sample for sample
WPM = 18
GROUPS_PER_MINUTE = 13.2  # five-character groups at 18 WPM, measured with cwgen


def parse():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('--build', default=None, help='build folder with morsecard and cwgen')
    p.add_argument('--morsecard', default=None, help='the morsecard to run (default: the build\'s)')
    p.add_argument('--runs', type=int, default=5, help='runs of each case (the median is shown)')
    p.add_argument('--minutes', type=float, default=40.0, help='length of the recording')
    p.add_argument('--snr', type=float, default=20.0, help='SNR in dB in 2500 Hz (white noise)')
    p.add_argument('--scratch', default=os.path.join(tempfile.gettempdir(), 'morsecard-bench'),
                   help='where the recording is made once and kept')
    p.add_argument('--args', default=os.environ.get('MORSECARD_ARGS', ''),
                   help='extra morsecard arguments (default: $MORSECARD_ARGS)')
    p.add_argument('--multimon', default=shutil.which('multimon-ng'), help='multimon-ng binary')
    p.add_argument('--only', action='append', default=[],
                   help='run only the cases whose input contains this text, and multimon-ng '
                        '(repeatable; e.g. --only "WAV 48000")')
    return p.parse_args()


def find_build(given):
    for folder in ([given] if given else ['build/rel', 'build/release', 'build/dev']):
        path = folder if os.path.isabs(folder) else os.path.join(SOURCE, folder)
        if os.path.exists(os.path.join(path, 'morsecard')) and os.path.exists(os.path.join(path, 'cwgen')):
            return path
    sys.exit('compare-peers: no build with morsecard and cwgen found (give --build)')


def make_recording(cwgen, scratch, minutes, snr):
    """The recording in every form, made once per length and SNR; returns {form: path}."""
    folder = os.path.join(scratch, f'{minutes:g}min-{snr:g}dB')
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(1)
    alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'
    groups = int(minutes * GROUPS_PER_MINUTE)
    text = ' '.join(''.join(rng.choice(alphabet) for _ in range(5)) for _ in range(groups))
    forms = {
        'u8-45454.wav': (CARD_RATE, 'u8'),
        's16-45454.wav': (CARD_RATE, 's16'),
        's16-48000.wav': (48000, 's16'),
        's16-48000.flac': (48000, 'flac'),
        's16-22050.wav': (22050, 's16'),
    }
    paths = {}
    jobs = []
    for name, (rate, form) in forms.items():
        path = os.path.join(folder, name)
        paths[name] = path
        if not os.path.exists(path):
            jobs.append(subprocess.Popen(
                [cwgen, '--text', text, '--wpm', str(WPM), '--snr', str(snr), '--amplitude', '0.7',
                 '--rate', str(rate), '--format', form, '--seed', '1', '-o', path + '.part'],
                stdout=subprocess.DEVNULL))
            jobs[-1].target = path
    for job in jobs:
        if job.wait() != 0:
            sys.exit('compare-peers: cwgen failed')
        os.replace(job.target + '.part', job.target)
    raw = os.path.join(folder, 's16-22050.raw')
    if not os.path.exists(raw):
        with wave.open(paths['s16-22050.wav']) as w, open(raw + '.part', 'wb') as out:
            while True:
                frames = w.readframes(1 << 20)
                if not frames:
                    break
                out.write(frames)
        os.replace(raw + '.part', raw)
    paths['s16-22050.raw'] = raw
    with open(os.path.join(folder, 'text.txt'), 'w') as f:
        f.write(text + '\n')
    with wave.open(paths['s16-48000.wav']) as w:
        seconds = w.getnframes() / w.getframerate()
    return paths, seconds


def timed(command, stdin_path=None):
    """(wall seconds, CPU seconds, peak KiB, standard output) of one run; the CPU time (user and
    system, to 10 ms) and the peak from /usr/bin/time."""
    with tempfile.NamedTemporaryFile('r') as report:
        full = ['/usr/bin/time', '-o', report.name, '-f', '%e %U %S %M'] + command
        feeder = None
        stdin = subprocess.DEVNULL
        if stdin_path:
            # A pipe, as from an SDR program, not a file the reader could seek.
            feeder = subprocess.Popen(['cat', stdin_path], stdout=subprocess.PIPE)
            stdin = feeder.stdout
        start = time.perf_counter()
        run = subprocess.run(full, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if feeder:
            feeder.stdout.close()
            feeder.wait()
        if run.returncode != 0:
            sys.exit(f'compare-peers: {shlex.join(command)} failed ({run.returncode}): '
                     f'{run.stderr.decode(errors="replace").strip()}')
        fields = report.read().split()[-3:]
        return wall, float(fields[0]) + float(fields[1]), int(fields[2]), run.stdout


def main():
    a = parse()
    build = find_build(a.build)
    morsecard = a.morsecard or os.path.join(build, 'morsecard')
    extra = shlex.split(a.args)
    paths, seconds = make_recording(os.path.join(build, 'cwgen'), a.scratch, a.minutes, a.snr)

    cases = []  # (label, command, stdin path)
    if a.multimon:
        cases.append(('multimon-ng', 'raw s16 22050 Hz',
                      [a.multimon, '-q', '-t', 'raw', '-a', 'MORSE_CW', paths['s16-22050.raw']], None))
    for name, label in [('u8-45454.wav', '8-bit WAV 45454 Hz'), ('s16-45454.wav', '16-bit WAV 45454 Hz'),
                        ('s16-48000.wav', '16-bit WAV 48000 Hz'), ('s16-48000.flac', 'FLAC 48000 Hz')]:
        cases.append(('morsecard', label,
                      [morsecard, '--headless', '--input', paths[name]] + extra, None))
    cases.append(('morsecard', 'stdin s16 22050 Hz (pipe)',
                  [morsecard, '--headless', '--input', '-', '--input-rate', '22050'] + extra,
                  paths['s16-22050.raw']))

    if a.only:
        cases = [c for c in cases if c[0] == 'multimon-ng' or any(o in c[1] for o in a.only)]
    results = {i: [] for i in range(len(cases))}
    chars = {}
    for _ in range(a.runs):
        for i, (_, _, command, stdin_path) in enumerate(cases):
            wall, cpu, peak, out = timed(command, stdin_path)
            results[i].append((wall, cpu, peak))
            chars[i] = len(b''.join(out.split()))

    print(f'Recording: {seconds / 60:.1f} min of CW at {WPM} WPM, SNR {a.snr:g} dB in 2500 Hz '
          f'({os.path.dirname(paths["u8-45454.wav"])})')
    print(f'morsecard: {morsecard} {shlex.join(extra)}'.rstrip())
    print(f'Median of {a.runs} runs each, run round-robin.\n')
    print('| program | input | wall s | x real time | x multimon-ng\'s speed | CPU s '
          '| x multimon-ng\'s CPU speed | peak KiB | characters out |')
    print('|---|---|---|---|---|---|---|---|---|')
    reference = None
    reference_cpu = None
    for i, (program, label, _, _) in enumerate(cases):
        wall = statistics.median(w for w, _, _ in results[i])
        cpu = statistics.median(c for _, c, _ in results[i])
        peak = statistics.median(p for _, _, p in results[i])
        if program == 'multimon-ng':
            reference, reference_cpu = wall, cpu
        speed = f'{seconds / wall:,.0f}' if wall > 0 else 'inf'
        ours = program != 'multimon-ng'
        ratio = f'{reference / wall:.2f}' if reference and ours else '-'
        cpu_ratio = f'{reference_cpu / cpu:.2f}' if reference_cpu and cpu > 0 and ours else '-'
        print(f'| {program} | {label} | {wall:.2f} | {speed} | {ratio} | {cpu:.2f} | {cpu_ratio} '
              f'| {peak:,.0f} | {chars[i]} |')


if __name__ == '__main__':
    main()
