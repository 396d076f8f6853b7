#!/usr/bin/env python3
"""Writes the game's sounds under assets/sounds/: every effect and the menu music, synthesised
from noise and tones (no recorded sound). Mono, 16-bit, 22050 Hz WAV. The same run writes the
same bytes, so the files in the repository change only when this script does.
    tools/make_sounds.py            # all of them
"""
import math
import os
import random
import struct
import wave

RATE = 22050
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "sounds")


def seconds(s):
    return int(s * RATE)


def noise(n, rng):
    return [rng.uniform(-1, 1) for _ in range(n)]


def lowpass(x, cutoff, circular=False):
    """One-pole low-pass; circular runs it twice round so a loop has no seam."""
    a = 1 - math.exp(-2 * math.pi * cutoff / RATE)
    y, out = 0.0, []
    if circular:
        for v in x:
            y += a * (v - y)
    for v in x:
        y += a * (v - y)
        out.append(y)
    return out


def highpass(x, cutoff, circular=False):
    low = lowpass(x, cutoff, circular)
    return [v - l for v, l in zip(x, low)]


def envelope(n, attack, release):
    a, r = max(1, seconds(attack)), max(1, seconds(release))
    return [min(1.0, i / a) * min(1.0, (n - i) / r) for i in range(n)]


def decay(n, tau):
    return [math.exp(-i / (tau * RATE)) for i in range(n)]


def tone(freqs, n, shape="sine"):
    """A tone whose frequency follows `freqs(t)`; the phase runs on, so slides are smooth."""
    out, phase = [], 0.0
    for i in range(n):
        phase += 2 * math.pi * freqs(i / RATE) / RATE
        if shape == "sine":
            out.append(math.sin(phase))
        elif shape == "triangle":
            out.append(2 / math.pi * math.asin(math.sin(phase)))
        else:  # a soft saw: a few harmonics, for voices
            out.append(sum(math.sin(k * phase) / k for k in range(1, 7)) * 0.6)
    return out


def mix(*tracks):
    n = max(len(t) for t in tracks)
    return [sum(t[i] for t in tracks if i < len(t)) for i in range(n)]


def scale(x, g):
    return [v * g for v in x]


def mul(x, y):
    return [a * b for a, b in zip(x, y)]


def normalise(x, peak):
    top = max(abs(v) for v in x) or 1
    return [v * peak / top for v in x]


def note(midi):
    return 440 * 2 ** ((midi - 69) / 12)


def pluck(freq, length, shape="triangle", tau=0.25):
    n = seconds(length)
    return mul(mul(tone(lambda t: freq, n, shape), decay(n, tau)), envelope(n, 0.005, 0.03))


def sequence(notes, gap):
    """Notes (midi or None) one after another, `gap` seconds apart, each ringing on."""
    out = []
    for k, (m, length) in enumerate(notes):
        if m is None:
            continue
        start = seconds(k * gap)
        p = pluck(note(m), length)
        out += [0.0] * (start + len(p) - len(out))
        for i, v in enumerate(p):
            out[start + i] += v
    return out


# ---- the sounds -------------------------------------------------------------------------------

def water_loop(rng):
    # A steady jet: filtered noise that wraps round without a click.
    n = seconds(1.0)
    x = lowpass(highpass(noise(n, rng), 300, True), 2500, True)
    return normalise(x, 0.45)


def water_hiss(rng):
    # Water on a fire: a short bright sizzle.
    n = seconds(0.35)
    x = highpass(noise(n, rng), 2500)
    return normalise(mul(x, mul(decay(n, 0.12), envelope(n, 0.01, 0.05))), 0.5)


def steam(rng):
    # A fire put out: a soft rushing hiss that swells and settles, darker than the spray's.
    n = seconds(0.9)
    x = lowpass(highpass(noise(n, rng), 900), 5000)
    return normalise(mul(x, envelope(n, 0.06, 0.6)), 0.42)


def fire_start(rng):
    # Catching light: a whoosh that opens up, over a soft thump.
    n = seconds(0.7)
    x, a, y = noise(n, rng), 0.0, 0.0
    out = []
    for i, v in enumerate(x):
        cutoff = 200 + 3000 * (i / n)
        a = 1 - math.exp(-2 * math.pi * cutoff / RATE)
        y += a * (v - y)
        out.append(y)
    thump = mul(tone(lambda t: 90 - 40 * t, n), decay(n, 0.12))
    return normalise(mul(mix(out, scale(thump, 0.6)), envelope(n, 0.05, 0.25)), 0.7)


def fire_crackle(rng):
    # A burning house: low roar with pops, looping.
    n = seconds(2.0)
    roar = lowpass(noise(n, rng), 400, True)
    roar = normalise(roar, 0.35)
    pops = [0.0] * n
    for _ in range(26):
        at, size = rng.randrange(n), rng.uniform(0.3, 1.0)
        length = rng.randrange(60, 300)
        for i in range(length):
            pops[(at + i) % n] += size * rng.uniform(-1, 1) * math.exp(-i / (length / 4))
    return normalise(mix(roar, highpass(pops, 1500, True)), 0.6)


def building_lost(rng):
    # A house burnt down: a rumbling collapse and a falling tone.
    n = seconds(1.3)
    rumble = mul(lowpass(noise(n, rng), 250), decay(n, 0.5))
    fall = mul(tone(lambda t: 220 * 2 ** (-t * 1.5), n, "saw"), decay(n, 0.45))
    debris = mul(highpass(noise(n, rng), 1200), decay(n, 0.2))
    return normalise(mul(mix(scale(rumble, 1.0), scale(fall, 0.3), scale(debris, 0.3)),
                         envelope(n, 0.01, 0.3)), 0.8)


def voice(pitch, length, vowel_cutoff, rng, jitter=0.0):
    n = seconds(length)
    x = tone(lambda t: pitch(t) * (1 + jitter * math.sin(40 * t)), n, "saw")
    breath = scale(highpass(noise(n, rng), 2000), 0.08)
    return lowpass(mix(x, breath), vowel_cutoff)


def arsonist_laugh(rng):
    # "Ha-ha-ha-ha", each lower than the last.
    out = []
    for k in range(4):
        p = 260 * 0.93 ** k
        syl = voice(lambda t, p=p: p * (1 - 0.2 * t), 0.16, 1400, rng, 0.02)
        syl = mul(syl, envelope(len(syl), 0.01, 0.08))
        out += syl + [0.0] * seconds(0.06)
    return normalise(out, 0.7)


def arsonist_fall(rng):
    # Down he goes: a falling cry, then the thud.
    cry = voice(lambda t: 420 * 2 ** (-t * 3), 0.4, 1600, rng)
    cry = mul(cry, envelope(len(cry), 0.01, 0.1))
    n = seconds(0.3)
    thud = mul(mix(tone(lambda t: 70, n), scale(lowpass(noise(n, rng), 500), 0.8)), decay(n, 0.06))
    return normalise(cry + thud, 0.75)


def civilian_shout(rng):
    # "Hey!": a short rising call.
    x = voice(lambda t: 300 + 500 * t, 0.32, 1800, rng, 0.03)
    return normalise(mul(x, envelope(len(x), 0.02, 0.12)), 0.6)


def win(rng):
    # Up the major chord and a ringing top note.
    x = sequence([(72, 0.4), (76, 0.4), (79, 0.4), (84, 0.9)], 0.11)
    return normalise(x, 0.7)


def lose(rng):
    # Down and minor, slowing.
    x = sequence([(67, 0.4), (None, 0), (63, 0.4), (None, 0), (60, 0.5), (None, 0), (None, 0),
                  (55, 1.0)], 0.12)
    return normalise(x, 0.65)


def button(rng):
    n = seconds(0.06)
    x = mul(tone(lambda t: 1200 - 6000 * t, n), decay(n, 0.015))
    return normalise(x, 0.5)


def advert(rng):
    # A two-note chime: the advert is on.
    return normalise(sequence([(81, 0.5), (76, 0.6)], 0.14), 0.55)


def reward(rng):
    # Coins: two bright notes with a sparkle.
    x = sequence([(83, 0.25), (88, 0.6)], 0.08)
    n = len(x)
    sparkle = mul(highpass(noise(n, rng), 5000), decay(n, 0.1))
    return normalise(mix(x, scale(sparkle, 0.2)), 0.6)


def menu_music(rng):
    # Four bars at 120 beats a minute that loop: soft chords, a bass and a little tune.
    beat = 0.5
    bars = [(60, 64, 67), (57, 60, 64), (53, 57, 60), (55, 59, 62)]  # C, Am, F, G
    tune = [76, 74, 72, 74, 72, 69, None, 67, 69, 72, 74, 72, 71, 67, None, None]
    n = seconds(16 * beat)
    out = [0.0] * n

    def add(track, start):
        for i, v in enumerate(track):
            out[(start + i) % n] += v  # the tail of the last bar rings into the first

    for b, chord in enumerate(bars):
        start = seconds(b * 4 * beat)
        for m in chord:
            length = seconds(4 * beat)
            pad = mul(tone(lambda t, f=note(m): f, length), envelope(length, 0.3, 0.6))
            add(scale(pad, 0.12), start)
        for k in range(2):
            add(scale(pluck(note(chord[0] - 24), 2 * beat, "sine", 0.5), 0.35),
                start + seconds(k * 2 * beat))
    for k, m in enumerate(tune):
        if m is not None:
            add(scale(pluck(note(m), beat * 1.5, "triangle", 0.3), 0.25), seconds(k * beat))
    return normalise(out, 0.45)


SOUNDS = {
    "water_loop": water_loop, "water_hiss": water_hiss, "fire_start": fire_start,
    "fire_crackle": fire_crackle, "building_lost": building_lost,
    "arsonist_laugh": arsonist_laugh, "arsonist_fall": arsonist_fall,
    "civilian_shout": civilian_shout, "win": win, "lose": lose, "button": button,
    "advert": advert, "reward": reward, "menu_music": menu_music, "steam": steam,
}
# Sounds added after the first set draw after it, so the first set's files stay as they were.
LATER = {"steam"}


def write(name, samples):
    path = os.path.join(OUT, name + ".wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, v)) * 32767)) for v in samples))
    return path


def main():
    os.makedirs(OUT, exist_ok=True)
    order = sorted(SOUNDS.items(), key=lambda e: (e[0] in LATER, e[0]))
    for k, (name, make) in enumerate(order):
        path = write(name, make(random.Random(1000 + k)))
        print(os.path.relpath(path), os.path.getsize(path), "bytes")


if __name__ == "__main__":
    main()
