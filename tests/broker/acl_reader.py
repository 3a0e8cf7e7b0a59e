#!/usr/bin/env python3
"""A user the broker's ACL keeps away from a bench tries to read it.

    acl_reader.py HOST PORT USER BENCH_PREFIX OWN_PREFIX TRIGGER_FILE

The password comes from TENSIOGRAF_MQTT_PASSWORD (never an argument).
Subscribes to BENCH_PREFIX/# and then to OWN_PREFIX/marker, where it has
left a retained marker: when the marker comes, whatever the bench's topics
had retained would have come before it. Prints "RETAINED n" (messages from
the bench so far). Then, once TRIGGER_FILE exists, publishes a second marker
and prints "LIVE n" when it comes back, n counting again the bench's
messages, and ends.
"""
import os
import sys
import threading
import time

import paho.mqtt.client as mqtt

host, port, user, bench, own, trigger = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
bench_messages = 0
markers = []
lock = threading.Lock()
connected = threading.Event()


def on_connect(client, userdata, flags, rc):
    if rc != 0:
        print("ERROR connect refused %d" % rc, flush=True)
        os._exit(1)
    connected.set()


def on_message(client, userdata, message):
    global bench_messages
    with lock:
        if message.topic.startswith(bench + "/"):
            bench_messages += 1
        elif message.topic == own + "/marker":
            markers.append(message.payload.decode())


def wait_marker(text):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        with lock:
            if text in markers:
                return bench_messages
        time.sleep(0.01)
    print("ERROR no marker " + text, flush=True)
    os._exit(1)


client = mqtt.Client(client_id="", clean_session=True)
client.username_pw_set(user, os.environ["TENSIOGRAF_MQTT_PASSWORD"])
client.on_connect = on_connect
client.on_message = on_message
client.connect(host, port, keepalive=30)
client.loop_start()
connected.wait(60)
client.publish(own + "/marker", "retained", qos=1, retain=True).wait_for_publish()
client.subscribe(bench + "/#", qos=1)
client.subscribe(own + "/marker", qos=1)
print("RETAINED %d" % wait_marker("retained"), flush=True)
deadline = time.monotonic() + 120
while not os.path.exists(trigger) and time.monotonic() < deadline:
    time.sleep(0.01)
client.publish(own + "/marker", "live", qos=1).wait_for_publish()
print("LIVE %d" % wait_marker("live"), flush=True)
client.loop_stop()
