#!/usr/bin/env python3
"""Writes the machine profiles of the SMC simulator.

The fans, sensors and physics of each machine are spelled out below; the
rest of the key table (identification, battery, power, voltage and current
rails, further temperature points) is generated from key families with
seeded values, so the files come out the same on every run. Edit this file
and run it again rather than editing the JSON by hand:

    python3 Tools/TavrixSMCSimulator/profiles/generate-profiles.py
"""

import json
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DIGITS = "0123456789"
ALNUM = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def flt(value):
    return struct.pack("<f", value).hex()


def key(text, type_code, value_hex, access="r"):
    assert len(text) == 4 and len(type_code) == 4
    size = len(value_hex) // 2
    return {"key": text, "type": type_code, "size": size, "value": value_hex, "access": access}


def text_value(text, size):
    raw = text.encode("ascii")[:size]
    return (raw + b"\0" * (size - len(raw))).hex()


def common_keys(rng, model, board):
    keys = [
        key("RPlt", "ch8*", text_value(model, 8)),
        key("RBr ", "ch8*", text_value(board, 8)),
        key("REV ", "{rev", "020200000000"),
        key("RVBF", "{rev", "020200000000"),
        key("RVUF", "{rev", "020200000000"),
        key("$Num", "ui8 ", "01"),
        key("$Adr", "ui32", "000003c0"),
        key("EPCI", "ui32", "%08x" % rng.randrange(1 << 32)),
        key("LDKN", "ui8 ", "02"),
        key("MSSD", "si8 ", "05"),
        key("MSSP", "si8 ", "00"),
        key("MSPS", "ui16", "0003"),
        key("MSWr", "ui8 ", "00", "rw"),
        key("NATi", "ui16", "0000"),
        key("NATJ", "ui8 ", "00"),
        key("OSK0", "ch8*", text_value("tavrix simulated smc key 0", 32)),
        key("OSK1", "ch8*", text_value("tavrix simulated smc key 1", 32)),
        key("CLKH", "{clh", "0000707000000000"),
        key("CLWK", "ui16", "0000", "rw"),
        key("DPLM", "{lim", "0a0a0a0a0a"),
        key("WKTP", "ui8 ", "00", "rw"),
        key("zETM", "flag", "00", "rw"),
    ]
    for i in range(8):
        keys.append(key("zEP%d" % i, "ui8 ", "00"))
    return keys


def rail_keys(rng, families):
    """Power (P), voltage (V) and current (I) rails: family letter, rail,
    index, suffix, with values in a range typical of the family."""
    keys = []
    for prefix, rails, count, suffixes, low, high in families:
        for rail in rails:
            for index in ALNUM[:count]:
                for suffix in suffixes:
                    keys.append(key(prefix + rail + index + suffix, "flt ", flt(round(rng.uniform(low, high), 3))))
    return keys


def extra_temperatures(rng, names, low, high):
    return [key(name, "flt ", flt(round(rng.uniform(low, high), 2))) for name in names]


def battery_keys(rng):
    keys = [
        key("BNum", "ui8 ", "01"),
        key("BSIn", "ui8 ", "03"),
        key("BATP", "flag", "00", "rw"),
        key("BRSC", "ui16", "%04x" % 87),
        key("B0AC", "si16", "%04x" % ((-812) & 0xFFFF)),
        key("B0AV", "ui16", "%04x" % 12480),
        key("B0CT", "ui16", "%04x" % 143),
        key("B0FC", "ui16", "%04x" % 6240),
        key("B0RM", "ui16", "%04x" % 5430),
        key("B0TF", "ui16", "%04x" % 65535),
        key("B0DC", "ui16", "%04x" % 6249),
        key("B0CI", "ui16", "%04x" % 0),
    ]
    for cell in range(1, 4):
        keys.append(key("BC%dV" % cell, "ui16", "%04x" % rng.randrange(4100, 4200)))
    return keys


def adapter_keys():
    return [
        key("AC-W", "si8 ", "01"),
        key("AC-N", "ui8 ", "01"),
        key("ACEN", "ui8 ", "01"),
        key("ACFP", "flag", "00"),
        key("ACIN", "flag", "01"),
        key("ACID", "ch8*", "0018a6a300000000"),
    ]


def fan_id(index, name):
    return key("F%dID" % index, "{fds", text_value(name, 16))


def write_profile(name, profile):
    path = os.path.join(HERE, name)
    with open(path, "w", encoding="utf-8") as out:
        json.dump(profile, out, indent=1, ensure_ascii=False)
        out.write("\n")
    generated = 4 + 5 * len(profile["fans"]) + len(profile["sensors"]) - (2 if not profile["fans"] else 0)
    print("%s: %d keys" % (name, len(profile["keys"]) + generated))


def two_fan_laptop():
    rng = random.Random(14)
    sensors = [
        {"key": "Tp01", "placement": "soc", "offsetCelsius": 4.0},
        {"key": "Tp05", "placement": "soc", "offsetCelsius": 3.0},
        {"key": "Tp09", "placement": "soc", "offsetCelsius": -2.0},
        {"key": "Tp0D", "placement": "soc", "offsetCelsius": 5.0},
        {"key": "Tp0H", "placement": "soc", "offsetCelsius": 4.5},
        {"key": "Tp0L", "placement": "soc", "offsetCelsius": 6.0},
        {"key": "Tp0P", "placement": "soc", "offsetCelsius": 5.5},
        {"key": "Tp0T", "placement": "soc", "offsetCelsius": 6.5},
        {"key": "Tp0X", "placement": "soc", "offsetCelsius": 3.5},
        {"key": "Tp0b", "placement": "soc", "offsetCelsius": 2.5},
        {"key": "Tp0f", "placement": "soc", "offsetCelsius": 2.0},
        {"key": "Tp0j", "placement": "soc", "offsetCelsius": 1.5},
        {"key": "TC0P", "placement": "soc", "offsetCelsius": -6.0},
        {"key": "TG0P", "placement": "soc", "offsetCelsius": -4.0},
        {"key": "Ts0P", "placement": "surface", "offsetCelsius": 0.0},
        {"key": "Ts0S", "placement": "surface", "offsetCelsius": 1.0},
        {"key": "Ts1P", "placement": "surface", "offsetCelsius": 0.5},
        {"key": "Ts1S", "placement": "surface", "offsetCelsius": 1.5},
        {"key": "TB0T", "placement": "surface", "offsetCelsius": 2.0},
        {"key": "TB1T", "placement": "surface", "offsetCelsius": 1.8},
        {"key": "TB2T", "placement": "surface", "offsetCelsius": 1.6},
    ]
    keys = common_keys(rng, "j314", "J314")
    keys += battery_keys(rng) + adapter_keys()
    keys += [fan_id(0, "Left"), fan_id(1, "Right")]
    keys += rail_keys(rng, [
        ("P", "CGMDSZ", 10, "CR", 0.0, 18.0),
        ("V", "CGMDS", 10, "C", 0.6, 1.3),
        ("I", "CGMDS", 10, "C", 0.0, 12.0),
        ("P", "HKL", 8, "T", 0.0, 4.0),
    ])
    keys += [key("PSTR", "flt ", flt(9.5)), key("PDTR", "flt ", flt(7.2)), key("PPBR", "flt ", flt(8.1))]
    keys += extra_temperatures(rng, ["TW0P", "TH0a", "TH0b", "TH0x", "TaLP", "TaRF", "TaLT", "TaRT", "Tm0P",
                                     "Tm1P", "TR0Z", "TR1d", "TR2d", "TVA0", "TVD0", "TVS0", "TVMD"]
                                + ["Te0%s" % c for c in "159DHLPTX"] + ["Tg0%s" % c for c in "159DHLPTX"],
                                28.0, 55.0)
    return {
        "name": "Two-fan laptop",
        "timeStepSeconds": 0.1,
        "initialLoadPercent": 10,
        "thermal": {"ambientCelsius": 24, "idleRiseCelsius": 14, "loadRiseCelsius": 72, "timeConstantSeconds": 12,
                    "fanCoolingGain": 1.6, "surfaceCoupling": 0.3, "surfaceTimeConstantSeconds": 60},
        "firmware": {"curveStartCelsius": 58, "curveFullCelsius": 95, "overrideCelsius": 100},
        "fans": [
            {"minRPM": 1200, "maxRPM": 5800, "initialRPM": 1200, "slewRPMPerSecond": 1200},
            {"minRPM": 1200, "maxRPM": 5800, "initialRPM": 1200, "slewRPMPerSecond": 1200},
        ],
        "sensors": sensors,
        "keys": keys,
    }


def fanless_laptop():
    rng = random.Random(13)
    sensors = [
        {"key": "Tp01", "placement": "soc", "offsetCelsius": 3.0},
        {"key": "Tp05", "placement": "soc", "offsetCelsius": 2.0},
        {"key": "Tp09", "placement": "soc", "offsetCelsius": -2.0},
        {"key": "Tp0D", "placement": "soc", "offsetCelsius": 4.0},
        {"key": "Tp0T", "placement": "soc", "offsetCelsius": 5.0},
        {"key": "Ts0P", "placement": "surface", "offsetCelsius": 0.0},
        {"key": "TB0T", "placement": "surface", "offsetCelsius": 1.5},
    ]
    keys = common_keys(rng, "j413", "J413")
    keys += battery_keys(rng) + adapter_keys()
    keys += rail_keys(rng, [
        ("P", "CGMDS", 10, "CR", 0.0, 10.0),
        ("V", "CGMD", 10, "C", 0.6, 1.2),
        ("I", "CGMD", 10, "C", 0.0, 8.0),
    ])
    keys += [key("PSTR", "flt ", flt(5.1)), key("PDTR", "flt ", flt(3.9))]
    keys += extra_temperatures(rng, ["TW0P", "TH0a", "TH0x", "TaLP", "Tm0P", "TR0Z"]
                                + ["Te0%s" % c for c in "159DH"], 26.0, 48.0)
    return {
        "name": "Fanless laptop",
        "timeStepSeconds": 0.1,
        "initialLoadPercent": 10,
        "thermal": {"ambientCelsius": 24, "idleRiseCelsius": 12, "loadRiseCelsius": 60, "timeConstantSeconds": 25,
                    "fanCoolingGain": 0, "surfaceCoupling": 0.45, "surfaceTimeConstantSeconds": 90},
        "firmware": {"curveStartCelsius": 60, "curveFullCelsius": 95, "overrideCelsius": 100},
        "fans": [],
        "sensors": sensors,
        "keys": keys,
    }


def one_fan_desktop():
    rng = random.Random(11)
    sensors = [{"key": "Tp0%s" % c, "placement": "soc", "offsetCelsius": round(rng.uniform(-2.0, 6.0), 1)}
               for c in "159DHLPTX"]
    sensors += [
        {"key": "TC0P", "placement": "soc", "offsetCelsius": -5.0},
        {"key": "TG0P", "placement": "soc", "offsetCelsius": -3.0},
    ]
    keys = common_keys(rng, "j374", "J374")
    keys += [fan_id(0, "Main")]
    keys += rail_keys(rng, [
        ("P", "CGMDSZ", 10, "CR", 0.0, 25.0),
        ("V", "CGMDS", 10, "C", 0.6, 1.3),
        ("I", "CGMD", 10, "C", 0.0, 15.0),
    ])
    keys += [key("PSTR", "flt ", flt(14.0)), key("PDTR", "flt ", flt(11.0)), key("AC-W", "si8 ", "01")]
    keys += extra_temperatures(rng, ["TW0P", "TH0a", "TH0b", "TH0x", "TaLP", "TaRF", "Tm0P", "Tm1P", "TR0Z",
                                     "TVA0", "TVD0", "TPSU"]
                                + ["Te0%s" % c for c in "159DHLPT"], 26.0, 50.0)
    return {
        "name": "One-fan desktop",
        "timeStepSeconds": 0.1,
        "initialLoadPercent": 10,
        "thermal": {"ambientCelsius": 23, "idleRiseCelsius": 12, "loadRiseCelsius": 65, "timeConstantSeconds": 15,
                    "fanCoolingGain": 1.4, "surfaceCoupling": 0.25, "surfaceTimeConstantSeconds": 120},
        "firmware": {"curveStartCelsius": 60, "curveFullCelsius": 95, "overrideCelsius": 100},
        "fans": [{"minRPM": 1700, "maxRPM": 4500, "initialRPM": 1700, "slewRPMPerSecond": 900}],
        "sensors": sensors,
        "keys": keys,
    }


if __name__ == "__main__":
    write_profile("two-fan-laptop.json", two_fan_laptop())
    write_profile("fanless-laptop.json", fanless_laptop())
    write_profile("one-fan-desktop.json", one_fan_desktop())
