#!/usr/bin/env python3
"""Reads a bench's readings with paho-mqtt, as a program nobody here wrote
would: every message through json.loads, every field checked.

    paho_reader.py HOST PORT PREFIX COUNT

Prints SUBSCRIBED once the broker took the subscription, then one line
"R seq value" per reading (value as Python's repr of the float, or the
string for an overload or an invalid reading), then DONE; or ERROR and why.
"""
import json
import math
import re
import sys
import time

import paho.mqtt.client as mqtt

host, port, prefix, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
seen = {}
errors = []


def on_connect(client, userdata, flags, rc):
    if rc != 0:
        errors.append("connect refused: %d" % rc)
        return
    client.subscribe(prefix + "/readings", qos=1)


def on_subscribe(client, userdata, mid, granted):
    print("SUBSCRIBED", flush=True)


def on_message(client, userdata, message):
    try:
        batch = json.loads(message.payload.decode("utf-8"))
        assert isinstance(batch, dict), "not an object"
        run = batch["run"]
        assert isinstance(run, str) and re.fullmatch("[0-9a-f]{16}", run), "run"
        assert isinstance(batch["qualifiers"], str), "qualifiers"
        seq = batch["seq"]
        assert isinstance(seq, int) and seq >= 0, "seq"
        assert isinstance(batch["time"], str) and batch["time"], "time"
        seconds, values = batch["seconds"], batch["values"]
        assert isinstance(seconds, list) and isinstance(values, list), "lists"
        assert len(seconds) == len(values) > 0, "lengths"
        assert all(isinstance(s, (int, float)) and math.isfinite(s) for s in seconds), "seconds"
        assert isinstance(batch["unit"], str), "unit"
        assert batch["range"] is None or isinstance(batch["range"], int), "range"
        assert isinstance(batch["gain"], int), "gain"
        for i, v in enumerate(values):
            assert isinstance(v, (int, float)) or v in ("inf", "-inf", "nan"), "value %r" % (v,)
            seen[seq + i] = v
    except Exception as e:  # noqa: BLE001 - every failure is reported
        errors.append("%s: %r" % (e, message.payload[:200]))


client = mqtt.Client(client_id="", clean_session=True)
client.on_connect = on_connect
client.on_subscribe = on_subscribe
client.on_message = on_message
client.connect(host, port, keepalive=30)
client.loop_start()
deadline = time.monotonic() + 120
while len(seen) < count and not errors and time.monotonic() < deadline:
    time.sleep(0.02)
client.loop_stop()
if errors:
    print("ERROR " + errors[0], flush=True)
    sys.exit(1)
if len(seen) < count:
    print("ERROR only %d of %d readings" % (len(seen), count), flush=True)
    sys.exit(1)
first = min(seen)
if sorted(seen) != list(range(first, first + len(seen))):
    print("ERROR a gap in seq", flush=True)
    sys.exit(1)
for seq in sorted(seen):
    v = seen[seq]
    print("R %d %s" % (seq, v if isinstance(v, str) else repr(float(v))), flush=True)
print("DONE", flush=True)
