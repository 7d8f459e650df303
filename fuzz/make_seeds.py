#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets (fuzz/<target>/corpus/).

Run from anywhere with the system python3 (protoc and python3-protobuf are
used for the measurement messages); it replaces the seed files it makes
and leaves other files alone. The seeds are small by design: the fuzzer
grows its own corpus from them in its run folder, which is not kept.
"""

import json
import os
import pathlib
import struct
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def write(target, name, content):
    folder = HERE / target / "corpus"
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(content, str):
        content = content.encode()
    (folder / name).write_bytes(content)


def messages():
    """The measurement messages as Python classes (protoc --python_out)."""
    out = tempfile.mkdtemp()
    subprocess.run(["protoc", "-I", str(ROOT / "measurement/proto"), "--python_out", out, "measurement.proto"],
                   check=True)
    sys.path.insert(0, out)
    import measurement_pb2  # noqa: E402
    return measurement_pb2


def message_list():
    """The message names in the order of VAZPB_MESSAGE_LIST."""
    names = []
    for line in (ROOT / "measurement/proto/MessageList.h").read_text().splitlines():
        line = line.strip()
        if line.startswith("X("):
            names.append(line[2:line.index(",")])
    return names


def fill(message, depth=0):
    """Every field of a message set once, nested messages two levels deep."""
    from google.protobuf.descriptor import FieldDescriptor as F
    for field in message.DESCRIPTOR.fields:
        repeated = field.label == F.LABEL_REPEATED
        if field.type == F.TYPE_MESSAGE:
            if depth >= 2:
                continue
            child = getattr(message, field.name).add() if repeated else getattr(message, field.name)
            fill(child, depth + 1)
            if not repeated:
                child.SetInParent()
            continue
        if field.type == F.TYPE_STRING:
            value = field.name
        elif field.type == F.TYPE_BYTES:
            value = b"\x01\x02"
        elif field.type == F.TYPE_BOOL:
            value = True
        elif field.type in (F.TYPE_FLOAT, F.TYPE_DOUBLE):
            value = 1.5
        elif field.type == F.TYPE_ENUM:
            value = field.enum_type.values[-1].number
        else:
            value = 7
        if repeated:
            getattr(message, field.name).append(value)
        else:
            setattr(message, field.name, value)
    return message


# ---- programs, as the event-editing tests build them ----------------------

OPCODES = {}


def opcodes():
    import re
    text = (ROOT / "measurement/script/VAZPCommandTable.cpp").read_text()
    for code, name in re.findall(r"ROW\((\d+), (\w+)", text):
        OPCODES[name] = code


def entity(pb, kind, **values):
    e = pb.RuntimeEntity()
    e.type = kind
    for key, value in values.items():
        if key == "args":
            for a in value:
                e.value.add().CopyFrom(a)
        else:
            setattr(e, key, value)
    return e


class P:
    def __init__(self, pb):
        self.pb = pb

    def s(self, text): return entity(self.pb, 1, string_value=text)
    def n(self, value): return entity(self.pb, 2, number_value=value)
    def b(self, value): return entity(self.pb, 3, boolean_value=value)
    def call(self, name, *args): return entity(self.pb, 4, function_name=name, args=list(args))
    def op(self, name, *args): return self.call(OPCODES[name], *args)
    def get(self, name): return self.op("Get", self.s(name))
    def var(self, name): return self.op("Var", self.s(name))
    def let(self, name, value): return self.op("ExpressionList", self.var(name), self.op("Assign", self.s(name), value))
    def array(self, *items): return self.op("CreateArray", *items)
    def apply(self, target, method, *args): return self.op("Apply", target, self.s(method), self.array(*args))
    def prop(self, target, key): return self.op("GetProperty", target, key)
    def fn(self, name, params, *body): return self.op("Fn", self.s(name), self.array(*[self.s(p) for p in params]), *body)

    def define(self, name, params, *body):
        return self.op("DefineFunction", self.s(name), self.array(*[self.s(p) for p in params]), *body)

    def obj(self, *kv): return self.op("CreateObject", *kv)
    def ret(self, value): return self.op("Return", value)

    def program(self, rules, extra=()):
        prelude = [self.let("registerCallback", self.call("require", self.s("internal.registerCallback"))),
                   self.define("reg", ["r"], self.call("registerCallback", self.n(0), self.prop(self.get("r"), self.s("cb")),
                                                       self.get("r")))]
        program = self.pb.Program()
        for statement in prelude + list(extra):
            program.instructions.add().CopyFrom(statement)
        activity = program.ogt_activities.activities.add()
        activity.name = "reg"
        for rule in rules:
            activity.data.add().CopyFrom(rule)
        return program

    def rule(self, kind, *body, priority=None):
        kv = [self.s("type"), self.s(kind), self.s("cb"), self.fn("rule", ["e"], *body)]
        if priority is not None:
            kv += [self.s("priority"), self.n(priority)]
        return self.obj(*kv)


def programs(pb):
    p = P(pb)
    e = lambda method, *args: p.apply(p.get("e"), method, *args)  # noqa: E731
    return {
        "rename": p.program([p.rule("edit", e("setEventName", p.s("renamed")), p.ret(p.n(0)))]),
        "set_parameter": p.program([p.rule("edit", e("setParameter", p.s("p"), p.n(2)), p.ret(p.n(0)))]),
        "read_parameter": p.program([p.rule("edit", e("setParameter", p.s("copy"), e("getParameter", p.s("price"))),
                                            p.ret(p.n(0)))]),
        "log_event": p.program([p.rule("create", e("logEvent", p.s("extra"), p.obj(p.s("k"), p.s("v"))), p.ret(p.n(0)))]),
        "loop": p.program([p.rule("edit", p.let("i", p.n(0)),
                                  p.op("While", p.op("LessThan", p.get("i"), p.n(10)),
                                       p.op("Assign", p.s("i"), p.op("Add", p.get("i"), p.n(1))), p.b(False),
                                       p.op("Quote", e("setParameter", p.s("i"), p.get("i")))),
                                  p.ret(p.n(0)))]),
        "strings": p.program([p.rule("edit", e("setParameter", p.s("x"),
                                               p.apply(p.s("abcabc"), "indexOf", p.s("c"))), p.ret(p.n(0)))],
                             [p.let("x", p.op("Add", p.n(1), p.apply(p.s("abc"), "indexOf", p.s("b"))))]),
        "priorities": p.program([p.rule("edit", e("setEventName", p.s("a")), p.ret(p.n(0)), priority=2),
                                 p.rule("edit", e("setEventName", p.s("b")), p.ret(p.n(0)), priority=1)]),
        "no_rules": p.program([]),
    }


def audience(pb):
    a = pb.Audience()
    a.audience_id = 4
    ev = a.event_filters.add()
    ev.filter_id = 0
    ev.event_name = "purchase"
    f = ev.filters.add()
    f.param_name = "value"
    f.number_filter.comparison_type = 4 if len(pb.NumberFilter.DESCRIPTOR.fields_by_name["comparison_type"].enum_type.values) > 4 else 1
    f.number_filter.min_comparison_value = "1"
    f.number_filter.max_comparison_value = "99.5"
    f = ev.filters.add()
    f.param_name = "currency"
    f.string_filter.match_type = 1
    f.string_filter.expression = "^e(u|U)r$"
    ev.event_count_filter.comparison_type = 2
    ev.event_count_filter.comparison_value = "2"
    prop = a.property_filters.add()
    prop.filter_id = 2
    prop.property_name = "tier"
    prop.filter.string_filter.match_type = 6 if len(pb.StringFilter.DESCRIPTOR.fields_by_name["match_type"].enum_type.values) > 6 else 1
    prop.filter.string_filter.expression_list.extend(["gold", "silver"])
    return a


def proto_targets():
    pb = messages()
    opcodes()
    names = message_list()
    for index, name in enumerate(names):
        cls = getattr(pb, name, None)
        if cls is None:  # nested message: Parent_Child
            outer, inner = None, None
            for candidate in dir(pb):
                klass = getattr(pb, candidate)
                if hasattr(klass, "DESCRIPTOR") and hasattr(klass, name):
                    cls = getattr(klass, name)
                    break
        if cls is None:
            continue
        write("message_codec", f"{index:02d}_{name}", bytes([index]) + fill(cls()).SerializeToString())
    write("message_codec", "empty_event", bytes([names.index("Event")]))

    app_id = "1:123:ios:abc"
    config = pb.MeasurementConfig(version=3, app_id=app_id)
    for key, value in [("measurement.upload.max_events_per_bundle", "4"), ("measurement.upload.interval", "60000"),
                       ("measurement.audience.max_count", "7"), ("measurement.upload.max_batch_size", "10485760")]:
        config.settings.add(name=key, value=value)
    config.event_config.add(name="purchase", blocklisted=False, custom_conversion=True, sampling_rate=2)
    config.event_config.add(name="spam", blocklisted=True)
    write("measurement_config", "settings", config.SerializeToString())
    with_audience = pb.MeasurementConfig(version=4, app_id=app_id)
    with_audience.audiences.add().CopyFrom(audience(pb))
    write("measurement_config", "audience", with_audience.SerializeToString())
    write("message_codec", "audience_config",
          bytes([names.index("MeasurementConfig")]) + with_audience.SerializeToString())
    with_program = pb.MeasurementConfig(version=5, app_id=app_id, upload_subdomain="region1")
    with_program.dynamic_event_editing.add().CopyFrom(programs(pb)["rename"])
    dc = with_program.data_controls.add()
    dc.name = "ads"
    write("measurement_config", "program_and_controls", with_program.SerializeToString())
    write("measurement_config", "filled", fill(pb.MeasurementConfig()).SerializeToString())
    write("measurement_config", "empty", b"")

    for name, program in programs(pb).items():
        write("event_editing", name, program.SerializeToString())


def text_targets():
    # Bridge batches: [callbackId, service, action, [arguments]] each.
    batches = {
        "one_call": [["cb1", "Echo", "echo", ["hello"]]],
        "mixed": [["cb1", "Echo", "noAnswer", [1, -2.5e3, "caf\u00e9 \U0001F600", None, True,
                                               {"RVDType": "ArrayBuffer", "data": "YWJj"}]],
                  [None, "ECHO", "noAnswer", [[{"RVDType": "ArrayBuffer", "data": "!!"}], {"k": [{}]}]],
                  ["cb.3_x-", "echo", "noAnswer", [{"RVDType": "ArrayBuffer", "data": "not base64"}]]],
        "later": [["cb2", "Echo", "echoLater", []], ["cb3", "Echo", "echoInBackground", []]],
        "failing": [["cb4", "Echo", "fail", []], ["cb5", "Unknown", "x", []], ["cb6", "Echo", "", []]],
        "multipart": [["cb7", "Echo", "echo", [{"RVDType": "MultiPart", "messages": [
            {"RVDType": "ArrayBuffer", "data": "AAE="}, "two"]}]]],
        "not_an_array": {"a": 1},
        "empty": [],
    }
    for name, batch in batches.items():
        write("bridge_batch", name, json.dumps(batch, ensure_ascii=False))
    write("bridge_batch", "long", json.dumps([["cb%d" % i, "Echo", "noAnswer", ["x" * 40]] for i in range(120)]))

    write("property_list", "info", (ROOT / "app/bundle/Info.plist").read_bytes())
    write("property_list", "service", (ROOT / "app/bundle/ZaruroVuvivez-Udev.plist").read_bytes())
    write("property_list", "every_kind", """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>s</key><string>caf&#233; &lt;x&gt;</string><key>i</key><integer>-9223372036854775808</integer>
<key>u</key><integer>18446744073709551615</integer><key>r</key><real>-2.5e-3</real>
<key>t</key><true/><key>f</key><false/><key>d</key><date>2026-12-19T12:00:00.25Z</date>
<key>b</key><data>AAEC/w==</data><key>a</key><array><dict/><array/><string></string></array>
</dict></plist>
""")
    write("property_list", "array_root", '<plist version="1.0"><array><integer>1</integer><real>1</real></array></plist>')

    write("config_xml", "bundle", (ROOT / "app/bundle/config.xml").read_bytes())
    write("config_xml", "features", """<?xml version="1.0" encoding="UTF-8"?>
<widget xmlns="http://www.w3.org/ns/widgets" id="x" version="1.2.3">
  <content src="index.html"/>
  <preference name="Scheme" value="app"/><preference name="Hostname" value="localhost"/>
  <feature name="Echo"><param name="ios-package" value="EchoPlugin" onload="true"/></feature>
  <allow-navigation href="https://*.example.org/*"/><allow-intent href="tel:*"/><access origin="*"/>
  <!-- comment --><![CDATA[ text ]]>&amp;
</widget>
""")

    urls = ["https://user:pw@example.org:8443/a/b/../c.html?q=1&r=%20x#frag", "http://[::1]:80/", "file:///tmp/a%20b/c.txt",
            "app://localhost/index.html", "../x/./y?z", "//host/path", "?only", "#only", "mailto:a@b.c",
            "tel:+1-555-0100", "http://example.org/%E2%82%AC", "a:b:c", "HTTP://EXAMPLE.ORG/", "http://h/%zz"]
    for i, url in enumerate(urls):
        write("url", "url%02d" % i, url)

    for path in sorted((ROOT / "app/bundle/container").glob("*.json")):
        write("tag_container", path.stem, path.read_bytes())
    write("tag_container", "every_kind", json.dumps({
        "variables": {
            "value": {"type": "eventParameter", "key": "value", "default": 0},
            "k": {"type": "constant", "value": "v-{{_event}}"},
            "tier": {"type": "userProperty", "name": "tier", "default": "none"},
            "b64": {"type": "encode", "value": "{{k}}", "inputFormat": "text", "outputFormat": "base64url",
                    "noPadding": True},
            "digest": {"type": "hash", "value": "{{k}}", "algorithm": "SHA-256", "inputFormat": "text"},
            "secret": {"type": "encrypt", "value": "abc", "key": "00112233445566778899aabbccddeeff",
                       "iv": "00000000000000000000000000000000", "algorithm": "AES/CBC"},
            "custom": {"type": "customFunction", "className": "Nope", "parameters": {"a": 1}, "default": "d"},
            "loop": {"type": "constant", "value": "{{loop}}"}},
        "triggers": {
            "buy": {"event": ["purchase", "refund"], "conditions": [
                {"variable": "value", "operator": "greaterThan", "value": 1},
                {"variable": "k", "operator": "matchesRegex", "value": "^v-", "ignoreCase": True},
                {"variable": "tier", "operator": "exists", "negate": True}]},
            "all": {"event": "*", "conditions": [{"variable": "_event", "operator": "startsWith", "value": "s"}]}},
        "tags": [
            {"type": "pixel", "url": "https://t.example/p", "parameters": {"v": "{{value}}", "h": "{{digest}}"},
             "firingTriggers": "buy", "uniqueId": "once"},
            {"type": "request", "url": "https://t.example/r", "method": "POST", "headers": {"X": "{{b64}}"},
             "body": {"s": "{{secret}}", "loop": "{{loop}}"}, "firingTriggers": ["buy"], "blockingTriggers": ["all"]},
            {"type": "classicAnalytics", "fields": {"&t": "event", "&tid": "UA-1-1", "&ec": "{{_event}}"},
             "trackType": "hit", "firingTriggers": ["all", "buy"]},
            {"type": "classicAnalytics", "trackType": "transaction", "transactionMap": {"id": "&ti"},
             "itemMap": {"sku": "&ic"}, "firingTriggers": ["buy"]},
            {"type": "measurementEvent", "eventName": "tagged", "parameters": {"k": "{{k}}"},
             "firingTriggers": ["buy"], "preventDefault": True},
            {"type": "customFunction", "className": "Nope", "parameters": {}, "firingTriggers": ["all"], "paused": True}]}))
    write("tag_container", "empty_tags", '{"tags": []}')

    ics = {
        "single": """BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Ruvado//EN\r\nBEGIN:VEVENT\r\nUID:a@x\r\nDTSTAMP:20261219T000000Z\r\n"""
                  """DTSTART:20261219T100000Z\r\nDTEND:20261219T110000Z\r\nSUMMARY:Meet\\, talk\r\nLOCATION:Room 1\r\n"""
                  """DESCRIPTION:line one\\nline two\r\nURL:https://example.org/\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n""",
        "recurring": """BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:r@x\r\nDTSTART:20261201T090000Z\r\n"""
                     """DTEND:20261201T093000Z\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=10\r\nEXDATE:20261215T090000Z\r\n"""
                     """SUMMARY:Standup\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:r@x\r\nRECURRENCE-ID:20261229T090000Z\r\n"""
                     """DTSTART:20261229T100000Z\r\nDTEND:20261229T103000Z\r\nSUMMARY:Moved\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n""",
        "all_day": """BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:d@x\r\nDTSTART;VALUE=DATE:20261224\r\n"""
                   """DTEND;VALUE=DATE:20261226\r\nRRULE:FREQ=YEARLY;UNTIL=20301224\r\nSUMMARY:Holiday\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n""",
        "attendees": """BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:p@x\r\nDTSTART:20261219T100000Z\r\n"""
                     """DTEND:20261219T110000Z\r\nATTENDEE;CN=Ann;PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT:mailto:ann@example.org\r\n"""
                     """ATTENDEE;CN="Bob, B.":mailto:bob@example.org\r\nBEGIN:VALARM\r\nTRIGGER:-PT15M\r\nACTION:DISPLAY\r\n"""
                     """END:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n""",
        "timezone": """BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:z@x\r\nDTSTART;TZID=Europe/Berlin:20261219T100000\r\n"""
                    """DTEND;TZID=Europe/Berlin:20261219T110000\r\nRRULE:FREQ=DAILY;BYDAY=MO,WE,FR;UNTIL=20270101T000000Z\r\n"""
                    """SUMMARY:Folded long\r\n  line\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n""",
        "empty": "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n",
    }
    for name, text in ics.items():
        write("icalendar", name, text)

    contacts = {
        "full": {"displayName": "Ann", "name": {"givenName": "Ann", "familyName": "Lee", "honorificPrefix": "Dr."},
                 "nickname": "al", "phoneNumbers": [{"type": "mobile", "value": "+1 555 0100", "pref": True}],
                 "emails": [{"type": "work", "value": "ann@example.org"}, {"type": "custom", "value": "x@y"}],
                 "addresses": [{"type": "home", "streetAddress": "1 Main St", "locality": "Town", "postalCode": "123",
                                "country": "NL"}],
                 "ims": [{"type": "skype", "value": "ann"}], "organizations": [{"name": "Co", "title": "Boss"}],
                 "birthday": 946684800000, "note": "n", "urls": [{"type": "home", "value": "https://a.example"}],
                 "categories": [{"value": "x"}]},
        "update": {"id": "1", "phoneNumbers": [{"id": 0, "value": "+1"}, {"value": "2"}], "emails": None},
        "photo": {"photos": [{"type": "url", "value": "file:///etc/hostname"}, {"type": "base64", "value": "AAAA"}]},
        "fields": ["*"],
        "field_names": ["name", "phoneNumbers", "nickname"],
        "oddities": {"name": "not an object", "phoneNumbers": "x", "birthday": "tomorrow", "emails": [1, None, []]},
    }
    for name, contact in contacts.items():
        write("contact_dictionary", name, json.dumps(contact))

    options = ["location=no,toolbar=yes", "toolbarposition=top,closebuttoncaption=Done,closebuttoncolor=#ff0000",
               "toolbarcolor=000000,navigationbuttoncolor=#00ff00,hidenavigationbuttons=yes",
               "presentationstyle=pagesheet,transitionstyle=fliphorizontal,lefttoright=yes",
               "beforeload=get,hidden=yes,cleardata=yes,clearcache=yes,clearsessioncache=yes",
               "enableviewportscale=yes,mediaplaybackrequiresuseraction=no,allowinlinemediaplayback=yes,"
               "disallowoverscroll=yes,hidespinner=yes,toolbartranslucent=no", "=,,==x,location", ""]
    for i, text in enumerate(options):
        write("browser_options", "options%02d" % i, text)

    docstore = {
        "set_and_query": {"document": "users/ann", "data": {"age": 30, "name": "Ann", "tags": ["a", "b"],
                                                             "address": {"city": "X"}},
                          "collection": "users",
                          "filters": [["where", "age", ">", "18", "integer"], ["orderBy", "age", "desc"], ["limit", 2]]},
        "merge": {"document": "users/bob", "data": {"address": {"zip": "1"}}, "merge": True,
                  "update": {"address.city": "Y", "n": 1.5}},
        "add": {"collection": "rooms/r1/messages", "add": {"text": "hi", "at": 1},
                "filters": [["where", "text", "array-contains", "hi", "string"], ["startAt", ["a"], "string"],
                            ["endAt", 5, "double"], ["where", "ok", "==", 1, "boolean"]]},
        "bad_paths": {"document": "users", "collection": "users/ann", "filters": [["where"], "x", ["limit", "two"]]},
    }
    for name, value in docstore.items():
        write("docstore", name, json.dumps(value))

    def encode(value):
        if value is None:
            return b"n"
        if value is True:
            return b"t"
        if value is False:
            return b"f"
        if isinstance(value, int):
            return b"i" + struct.pack("<q", value)
        if isinstance(value, float):
            return b"d" + struct.pack("<d", value)
        if isinstance(value, str):
            raw = value.encode()
            return b"s" + varint(len(raw)) + raw
        if isinstance(value, bytes):
            return b"b" + varint(len(value)) + value
        if isinstance(value, list):
            return b"a" + varint(len(value)) + b"".join(encode(v) for v in value)
        if isinstance(value, dict):
            return b"m" + varint(len(value)) + b"".join(varint(len(k.encode())) + k.encode() + encode(v)
                                                        for k, v in sorted(value.items()))
        raise TypeError(value)

    def varint(n):
        out = b""
        while n >= 0x80:
            out += bytes([(n & 0x7F) | 0x80])
            n >>= 7
        return out + bytes([n])

    write("docstore", "stored_document", b"\x01" + encode({"a": 1, "b": [True, None, 2.5, "x", b"\x00"], "c": {"d": {}}}))
    write("docstore", "stored_empty", b"\x01" + encode({}))

    answers = {
        "config": (0, 0, {"entries": {"a": "1", "flag": "true", "json": "{\"k\":[1]}", "n": "-2.5e3"}, "state": "UPDATE"}),
        "config_empty": (0, 0, {}),
        "config_throttled": (0, 12, {"error": {"code": 429}}),
        "config_bad": (0, 13, "oops"),
        "function_object": (1, 0, {"data": {"sum": 5, "list": [1, "two", None]}}),
        "function_text": (1, 0, {"data": "plain"}),
        "function_error": (1, 7, {"error": {"status": "INVALID_ARGUMENT", "message": "bad", "details": {"f": 1}}}),
        "function_not_object": (1, 0, [1, 2]),
        "function_result": (1, 0, {"result": 1}),
    }
    for name, (service, status, body) in answers.items():
        write("service_answers", name, bytes([service, status]) + json.dumps(body).encode())


def receipts():
    def tlv(tag, content):
        n = len(content)
        if n < 128:
            return bytes([tag, n]) + content
        length = n.to_bytes((n.bit_length() + 7) // 8, "big")
        return bytes([tag, 0x80 | len(length)]) + length + content

    def integer(value):
        raw = value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")
        if raw[0] & 0x80:
            raw = b"\x00" + raw
        return tlv(0x02, raw)

    def text(tag, value):
        return tlv(tag, value.encode())

    def attribute(kind, value):
        return tlv(0x30, integer(kind) + integer(1) + tlv(0x04, value))

    def item_attribute(kind, inner):
        return tlv(0x30, tlv(0x02, bytes([0x06, kind])) + integer(1) + tlv(0x04, inner))

    def item(product, transaction, date):
        return tlv(0x31, item_attribute(0xA6, text(0x0C, product)) + item_attribute(0xA7, text(0x0C, transaction)) +
                   item_attribute(0xA8, text(0x16, date)) + item_attribute(0xAB, integer(1)) +
                   item_attribute(0xAF, integer(1000000000123)))

    header = bytes([0x30, 0x80, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02])
    attributes = (attribute(2, text(0x0C, "com.example.shop")) + attribute(3, text(0x0C, "1.0")) +
                  attribute(4, b"\x01\x02\x03\x04") + attribute(5, bytes(range(20))) +
                  attribute(17, item("com.example.item", "1000", "2023-11-14T22:13:20Z")) +
                  attribute(17, item("com.example.other", "1001", "2024-05-01T10:00:00Z")) +
                  attribute(19, text(0x0C, "42")))
    write("store_receipt", "receipt", header + tlv(0x31, attributes) + b"\x00\x00")
    write("store_receipt", "items_only", header + tlv(0x31, attribute(17, item("p", "t", "bad date"))) + b"\x00\x00")
    write("store_receipt", "truncated", (header + tlv(0x31, attributes))[:60])


def compressed():
    """Compressed bodies; the first byte picks the framing (zlib, gzip, raw, either)."""
    import zlib

    def pack(text, wbits, level=6):
        packer = zlib.compressobj(level, zlib.DEFLATED, wbits)
        return packer.compress(text) + packer.flush()

    text = b"measurement bundle " * 40
    write("compression", "zlib", b"\x00" + pack(text, 15))
    write("compression", "gzip", b"\x01" + pack(text, 31))
    write("compression", "raw", b"\x02" + pack(text, -15, 1))
    write("compression", "either_gzip", b"\x03" + pack(text, 31, 9))
    write("compression", "either_zlib", b"\x03" + pack(b"", 15))
    write("compression", "truncated", b"\x01" + pack(text, 31)[:-6])
    write("compression", "trailing", b"\x01" + pack(text, 31) + b"more")
    write("compression", "zeros", b"\x01" + pack(bytes(2 << 20), 31, 9))


if __name__ == "__main__":
    proto_targets()
    text_targets()
    receipts()
    compressed()
