#!/usr/bin/python3
"""The update as a user would script it with mido and python-rtmidi, from
the protocol's description: the update request until the model code comes
back (a reply waited for in polls with a 1 ms sleep, 100 polls a request),
then every record as chunks of 46 hex characters with a 1 ms sleep after
each, and a wait for 0x1A in polls of 1 ms (50 a try, 20 tries a record).

    user_update.py KIT REQUEST_HEX MODEL_CODE_HEX [PORT_PART]
"""
import sys
import time

import mido


def wait_for(inp, status, polls):
    for _ in range(polls):
        for reply in inp.iter_pending():
            if reply.type == "sysex" and reply.data and reply.data[0] == status:
                return True
        time.sleep(0.001)
    return False


def main():
    kit, request_hex, model_hex = sys.argv[1:4]
    port_part = sys.argv[4] if len(sys.argv) > 4 else "Korvanel"
    with open(kit) as f:
        image = bytes(int(v, 16) for v in f.read().split())
    request = list(bytes.fromhex(request_hex))
    model = int(model_hex, 16)

    mido.set_backend("mido.backends.rtmidi/UNIX_JACK")
    out_name = next(n for n in mido.get_output_names() if port_part in n)
    in_name = next(n for n in mido.get_input_names() if port_part in n)
    with mido.open_input(in_name) as inp, mido.open_output(out_name) as out:
        # A request sent before JACK has taken the new connection is lost.
        for _ in range(19):
            out.send(mido.Message("sysex", data=request))
            if wait_for(inp, model, 100):
                break
        else:
            sys.exit("no answer")

        offset = 0
        while offset < len(image):
            size = (image[offset] << 8 | image[offset + 1]) + 2
            record = image[offset:offset + size]
            for _ in range(20):
                for i in range(0, len(record), 23):
                    out.send(mido.Message("sysex", data=record[i:i + 23].hex().upper().encode()))
                    time.sleep(0.001)
                if wait_for(inp, 0x1A, 50):
                    break
            else:
                sys.exit("record at %d refused" % offset)
            offset += size
    print("done")


if __name__ == "__main__":
    main()
