#!/usr/bin/env python3
"""Runs one Tarnwick build on a fixed server root and records everything it sends, logs and
publishes for a fixed corpus of requests; compares two such records.

    compare.py record BIN_DIR ROOT PORT OUT.json
    compare.py diff A.json B.json

`record` makes the root afresh at ROOT (the same path for every build, so that entity tags,
which sum the bytes of the local path, agree), starts BIN_DIR/Tarnwick on PORT, sends the
corpus, reads the context and information trees over the control channel (also while a
CGI program runs), stops the server and reads its logs. What depends on the moment (the
Date header, times of files written during the run, the log's time stamps) is masked:
every date or time within two days of now reads as <NOW>. Files the corpus only reads
carry a fixed time in 2004, so their validators are compared as they are.

`diff` prints every difference and exits 1 when there is one.
"""

import datetime
import difflib
import json
import os
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import threading
import time

FIXED_TIME = 1078222509  # 2004-03-02 10:15:09 UTC: every file the corpus only reads
CLSID = "{67A61D5D-122D-43C3-8BED-CB80CCCEBBB5}"
IID = "{9352667D-82A1-4A4B-83CB-E0B6C98B7976}"
GET_SERVER_INFO = 6
GET_SERVER_CONTEXT = 8
RELEASE = -2
RECENT_S = 2 * 86400
TIMEOUT_S = 30
CONCURRENT_CONNECTIONS = 64
CONCURRENT_REQUESTS = 12
CLOSE_REQUESTS = 40


# --- the root ------------------------------------------------------------------------------

SETTINGS = """<?xml version='1.0'?>
<CConfigClass type="Tarnwick">
<Node name="Tarnwick"><Node name="Setting">
 <Node name="Basic">
  <Leaf key="Port">@PORT@</Leaf><Leaf key="EnableKeepAlive">1</Leaf>
  <Leaf key="MaxConnect">256</Leaf><Leaf key="KeepAliveTime">5</Leaf>
 </Node>
 <Node name="Enhance"><Leaf key="MaxListenQueue">256</Leaf></Node>
 <Node name="Index"><Leaf key="index.html">index.html</Leaf><Leaf key="index.htm">index.htm</Leaf></Node>
 <Node name="Log">
  <Leaf key="MaxThreadLog">500</Leaf>
  <Leaf key="LogFormatNoTime">[%Time%] &lt;%Host%&gt; (%RecvSize%,%SendSize%) [%Info%] %Method% %Object% | %User% %Passwd% %Authorization% %ResponseCode% %ResponseText% %Content-Length% %User-Agent% %Host% %ThreadName% %Protocol% %TargetHost% %Size% %ScriptCommand% %Query% %QueryDecoded% %URL% %Version% %Content-Type% %ETag% %Last-modified% %X-Custom% %Connection% %Keep-Alive% %Server% %Location% %CGIHeader% %Method% %Missing% %ServerName% %%</Leaf>
 </Node>
 <Node name="SSI"><Leaf key="shtml">shtml</Leaf></Node>
 <Node name="CGI">
  <Node name="CGI_00"><Leaf key="FileExt">cgi</Leaf><Leaf key="Command">%FilePath% %Query%</Leaf><Leaf key="ExecuteFile">1</Leaf></Node>
 </Node>
 <Node name="User"><Node name="Enable">
  <Node name="alice"><Leaf key="User">alice</Leaf><Leaf key="Passwd">secret</Leaf></Node>
 </Node></Node>
 <Node name="Path">
  <Node name="Path_0"><Leaf key="Info">Tarnwick</Leaf><Leaf key="VirtualHost">*</Leaf><Leaf key="ServerPath">/</Leaf>
   <Leaf key="LocalPath">%ServerRoot%www/</Leaf><Node name="Options"><Leaf key="EnableIndex">1</Leaf></Node></Node>
  <Node name="Path_1"><Leaf key="Info">Dav</Leaf><Leaf key="VirtualHost">*</Leaf><Leaf key="ServerPath">/dav/</Leaf>
   <Leaf key="LocalPath">%ServerRoot%dav/</Leaf><Node name="Options"><Leaf key="EnableIndex">1</Leaf>
   <Leaf key="EnableWrite">1</Leaf><Leaf key="EnableWebDAV">1</Leaf></Node></Node>
  <Node name="Path_2"><Leaf key="Info">Secret "Area"</Leaf><Leaf key="VirtualHost">*</Leaf><Leaf key="ServerPath">/auth/</Leaf>
   <Leaf key="LocalPath">%ServerRoot%auth/</Leaf><Node name="Users"><Leaf key="alice">alice</Leaf></Node>
   <Node name="Options"><Leaf key="EnableAuthenticate">1</Leaf><Leaf key="EnableWebDAV">1</Leaf></Node></Node>
  <Node name="Path_3"><Leaf key="Info">Cgi</Leaf><Leaf key="VirtualHost">*</Leaf><Leaf key="ServerPath">/cgi/</Leaf>
   <Leaf key="LocalPath">%ServerRoot%cgi/</Leaf><Node name="Options"><Leaf key="EnableSSICGI">1</Leaf></Node></Node>
  <Node name="Path_4"><Leaf key="VirtualHost">*</Leaf><Leaf key="ServerPath">/deny/</Leaf>
   <Leaf key="LocalPath">%ServerRoot%www/</Leaf><Node name="Options"><Leaf key="AcceptHTTP">0</Leaf></Node></Node>
  <Node name="Path_5"><Leaf key="VirtualHost">*</Leaf><Leaf key="ServerPath">/kick/</Leaf>
   <Leaf key="LocalPath">%ServerRoot%www/</Leaf><Node name="Kick"><Node name="Accept"><Leaf key="10.*">10.*</Leaf></Node></Node>
   <Node name="Options"><Leaf key="EnableHostKick">1</Leaf></Node></Node>
  <Node name="Path_6"><Leaf key="VirtualHost">*</Leaf><Leaf key="ServerPath">/fw/</Leaf>
   <Leaf key="Forward">http://example.com/x/</Leaf></Node>
  <Node name="Path_7"><Leaf key="VirtualHost">vhost.*</Leaf><Leaf key="ServerPath">/</Leaf>
   <Leaf key="LocalPath">%ServerRoot%vhost/</Leaf></Node>
  <Node name="Path_8"><Leaf key="VirtualHost">*</Leaf><Leaf key="ServerPath">/limit/</Leaf>
   <Leaf key="LocalPath">%ServerRoot%www/</Leaf><Node name="Options"><Leaf key="EnableBandWidthLimit">1</Leaf>
   <Leaf key="EnableHiddenFile">1</Leaf></Node></Node>
 </Node>
 <Node name="Limit"><Node name="Send"><Leaf key="MaxOneConnectBandWidth">4000</Leaf></Node></Node>
 <Node name="IconType">
  <Node name="/icons/back.gif"><Leaf key="Filter_00">..</Leaf></Node>
  <Node name="/icons/folder.gif"><Leaf key="Filter_00">^^DIRECTORY^^</Leaf></Node>
  <Node name="/icons/b.gif"><Leaf key="Filter_00">b.*</Leaf></Node>
  <Node name="/icons/text.gif"><Leaf key="Filter_00">.txt</Leaf><Leaf key="Filter_01">text/*</Leaf></Node>
 </Node>
</Node></Node>
</CConfigClass>
"""

CGI_SCRIPT = """#!/bin/sh
printf 'Content-Type: text/plain\\r\\nX-Cgi: yes\\r\\n\\r\\n'
env | LC_ALL=C sort | grep -v -e '^PWD=' -e '^SHLVL=' -e '^_='
echo "args: $*"
if [ -n "$CONTENT_LENGTH" ] && [ "$CONTENT_LENGTH" -gt 0 ]; then head -c "$CONTENT_LENGTH"; fi
"""

SLOW_CGI_SCRIPT = """#!/bin/sh
sleep 2
printf 'Content-Type: text/plain\\r\\n\\r\\nslow\\n'
"""

REDIRECT_CGI_SCRIPT = """#!/bin/sh
printf 'Location: /4k.txt\\r\\n\\r\\n'
"""

SSI_PAGE = """<html><body>
<!--#echo var="DOCUMENT_NAME" -->
<!--#include file="part.txt" -->
<!--#fsize file="part.txt" -->
<!--#flastmod file="part.txt" -->
<!--#exec cmd="echo exec-output" -->
</body></html>
"""


def document(size):
    line = b"Tarnwick comparison document: the same bytes from every build.\n"
    return (line * (size // len(line) + 1))[:size]


def make_root(bin_dir, root, port):
    if os.path.exists(root):
        shutil.rmtree(root)
    subprocess.run([os.path.join(bin_dir, "tarnwick-make-root"), root], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(root, "Tarnwick.xml"), "w") as f:
        f.write(SETTINGS.replace("@PORT@", str(port)))
    files = {
        "www/4k.txt": document(4096),
        "www/1m.txt": document(1 << 20),
        "www/small.txt": document(100),
        "www/.secret": b"hidden\n",
        "www/sub/index.htm": b"<html>sub</html>\n",
        "www/noindex/a.txt": b"a\n",
        "www/noindex/b.html": b"<b>b</b>\n",
        "www/noindex/C.TXT": b"c\n",
        "www/noindex/d.Txt": b"d\n",
        "www/noindex/e.dat": b"e\n",
        "www/noindex/f/g.txt": b"g\n",
        "www/\u65e5\u672c\u8a9e.txt".encode(): b"nihongo\n",
        # Bytes a link must escape for its URL and for its HTML attribute, and a trail byte 0x5C.
        "www/noindex/a&b <c> #d%e'f\".txt": b"marks\n",
        "www/noindex/\u8868 & \u30bd?.txt".encode(): b"table\n",
        "auth/secret.txt": b"the secret\n",
        "vhost/index.html": b"<html>vhost</html>\n",
        "vhost/v.txt": b"vhost file\n",
        "dav/existing.txt": b"existing\n",
        "dav/folder/inner.txt": b"inner\n",
        "cgi/test.cgi": CGI_SCRIPT.encode(),
        "cgi/slow.cgi": SLOW_CGI_SCRIPT.encode(),
        "cgi/redirect.cgi": REDIRECT_CGI_SCRIPT.encode(),
        "cgi/page.shtml": SSI_PAGE.encode(),
        "cgi/part.txt": b"included part\n",
        "cgi/plain.txt": b"plain in cgi\n",
    }
    for i in range(20):
        files["www/dir/file-%02d.txt" % i] = document(1000 + i)
    for name, data in files.items():
        path = os.path.join(root.encode(), name.encode() if isinstance(name, str) else name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if path.endswith(b".cgi"):
            os.chmod(path, 0o755)
    # Every file and folder of the root carries the fixed time, so that validators and
    # listings do not depend on when the root was made.
    for folder, dirs, names in os.walk(root, topdown=False):
        for name in names + dirs:
            os.utime(os.path.join(folder, name), (FIXED_TIME, FIXED_TIME), follow_symlinks=False)
    os.utime(root, (FIXED_TIME, FIXED_TIME))


# --- masking --------------------------------------------------------------------------------

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def recent(moment):
    return abs(moment - time.time()) <= RECENT_S


def mask_http_date(match):
    try:
        moment = datetime.datetime.strptime(match.group(0).decode(), "%a, %d %b %Y %H:%M:%S GMT")
        seconds = moment.replace(tzinfo=datetime.timezone.utc).timestamp()
    except ValueError:
        return match.group(0)
    return b"<NOW>" if recent(seconds) else match.group(0)


def mask_local(match, form):
    try:
        seconds = time.mktime(time.strptime(match.group(0).decode(), form))
    except ValueError:
        return match.group(0)
    return b"<NOW>" if recent(seconds) else match.group(0)


def mask_iso(match):
    try:
        moment = datetime.datetime.strptime(match.group(0).decode(), "%Y-%m-%dT%H:%M:%SZ")
        seconds = moment.replace(tzinfo=datetime.timezone.utc).timestamp()
    except ValueError:
        return match.group(0)
    return b"<NOW>" if recent(seconds) else match.group(0)


def mask_etag(match):
    seconds = int(match.group(2), 16)
    return match.group(1) + (b"<NOW>" if recent(seconds) else match.group(2)) + match.group(3)


def mask(data):
    """Masks every moment within RECENT_S of now, in each form the server writes."""
    data = re.sub(rb"[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT", mask_http_date, data)
    data = re.sub(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d", lambda m: mask_local(m, "%Y/%m/%d %H:%M:%S"), data)
    data = re.sub(rb"\d{4}/\d\d/\d\d \d\d:\d\d", lambda m: mask_local(m, "%Y/%m/%d %H:%M"), data)
    data = re.sub(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", mask_iso, data)
    data = re.sub(rb"(\"[0-9a-f]+-)([0-9a-f]+)(:\d+\")", mask_etag, data)
    data = re.sub(rb"\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d", lambda m: mask_local(m, "%d-%b-%Y %H:%M"), data)
    # A local date or time alone (the time leaves of the trees, the SSI's echo).
    today = time.localtime()
    data = data.replace(time.strftime("%Y/%m/%d", today).encode(), b"<TODAY>")
    data = re.sub(rb"(?<![\d:])\d\d:\d\d:\d\d(?![\d:])", lambda m: mask_clock(m), data)
    return data


def mask_clock(match):
    now = time.localtime()
    try:
        hour, minute, second = (int(x) for x in match.group(0).split(b":"))
    except ValueError:
        return match.group(0)
    then = hour * 3600 + minute * 60 + second
    current = now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec
    return b"<CLOCK>" if abs(current - then) < 7200 or abs(current - then) > 86400 - 7200 else match.group(0)


def text(data):
    return mask(data).decode("cp932", errors="backslashreplace")


# --- talking HTTP ---------------------------------------------------------------------------

class Connection:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
        self.buffered = b""
        self.closed = False

    def send(self, data):
        self.sock.sendall(data)

    def _more(self):
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            self.closed = True
        self.buffered += chunk
        return bool(chunk)

    def read_answer(self, head_request=False):
        """One answer, as bytes; interim 1xx answers come with the final one."""
        out = b""
        while True:
            while b"\r\n\r\n" not in self.buffered:
                if not self._more():
                    out += self.buffered
                    self.buffered = b""
                    return out + b"<EOF>"
            head, self.buffered = self.buffered.split(b"\r\n\r\n", 1)
            head += b"\r\n\r\n"
            out += head
            status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0
            if 100 <= status < 200:
                continue
            match = re.search(rb"\r\ncontent-length: *(\d+)", head, re.IGNORECASE)
            if head_request or status in (204, 304):
                return out
            if match is None:
                while self._more():
                    pass
                out += self.buffered + b"<EOF>"
                self.buffered = b""
                return out
            length = int(match.group(1))
            while len(self.buffered) < length:
                if not self._more():
                    break
            out += self.buffered[:length]
            self.buffered = self.buffered[length:]
            return out

    def read_to_end(self):
        while self._more():
            pass
        rest, self.buffered = self.buffered, b""
        return rest

    def close(self):
        self.sock.close()


def request(method, target, headers=(), body=b"", host="127.0.0.1", version="HTTP/1.1", connection="keep-alive"):
    lines = ["%s %s %s" % (method, target, version)]
    if host is not None:
        lines.append("Host: %s" % host)
    if connection:
        lines.append("Connection: %s" % connection)
    lines.extend(headers)
    if body and not any(h.lower().startswith(("content-length:", "transfer-encoding:")) for h in headers):
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def converse(port, messages):
    """Sends each message and reads its answer on one connection; then reads what follows."""
    conn = Connection(port)
    answers = []
    for message in messages:
        if conn.closed:
            answers.append(b"<CLOSED BEFORE SEND>")
            continue
        try:
            conn.send(message)
        except (BrokenPipeError, ConnectionResetError):
            answers.append(b"<SEND FAILED>")
            continue
        answers.append(conn.read_answer(head_request=message.startswith(b"HEAD ")))
    conn.sock.settimeout(8)
    try:
        answers.append(b"<after>" + conn.read_to_end())
    except socket.timeout:
        answers.append(b"<after: still open>")
    conn.close()
    return answers


# --- the control channel --------------------------------------------------------------------

def control_call(sock, method, payload_extra=b""):
    payload = struct.pack("<i", method) + payload_extra
    sock.sendall(b"TWC1" + struct.pack("<I", len(payload)) + payload)
    if method == RELEASE:
        return None
    header = b""
    while len(header) < 8:
        header += sock.recv(8 - len(header))
    size = struct.unpack("<I", header[4:8])[0]
    body = b""
    while len(body) < size:
        body += sock.recv(size - len(body))
    kind = body[8]
    if kind == 2:
        units = struct.unpack("<I", body[9:13])[0]
        return body[13:13 + 2 * units].decode("utf-16-le")
    return body[9:]


def read_trees(root):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(TIMEOUT_S)
    sock.connect(os.path.join(root, "run", CLSID))
    control_call(sock, 0, IID.encode())
    context = control_call(sock, GET_SERVER_CONTEXT)
    info = control_call(sock, GET_SERVER_INFO)
    control_call(sock, RELEASE)
    sock.close()
    return context, info


def tree_lines(serialized):
    """The marker text as one line per record, indented by depth."""
    out = []
    depth = 0
    i = 0
    s = serialized

    def field(i):
        value = []
        while i < len(s):
            if s[i] == "\\" and i + 1 < len(s):
                if s[i + 1] == "0":
                    return "".join(value), i + 2
                value.append(s[i + 1])
                i += 2
                continue
            value.append(s[i])
            i += 1
        return "".join(value), i

    while i < len(s):
        marker = s[i]
        i += 1
        if marker == "S":
            name, i = field(i)
            out.append("  " * depth + "[" + name + "]")
            depth += 1
        elif marker == "L":
            key, i = field(i)
            value, i = field(i)
            out.append("  " * depth + key + " = " + value)
        elif marker == "E":
            depth -= 1
        elif marker == "\0":
            break
        else:
            out.append("<bad marker %r>" % marker)
            break
    return out


def masked_tree(serialized):
    lines = [text(line.encode("cp932", errors="replace")) for line in tree_lines(serialized)]
    return sort_finished_requests(lines)


def sort_finished_requests(lines):
    """ThreadLogs holds requests in the order they finished, which a refused request that
    lingers for its client's close makes depend on timing: its children are put in the
    order of their names."""
    try:
        start = lines.index("  [ThreadLogs]")
    except ValueError:
        return lines
    end = start + 1
    while end < len(lines) and lines[end].startswith("    "):
        end += 1
    blocks = []
    for line in lines[start + 1:end]:
        if not line.startswith("      "):
            blocks.append([])
        blocks[-1].append(line)
    blocks.sort(key=lambda block: block[0])
    return lines[:start + 1] + [line for block in blocks for line in block] + lines[end:]


# --- the corpus -----------------------------------------------------------------------------

def sequential_corpus(port):
    """(label, messages) conversations, each on a connection of its own, in order."""
    long_header = "X-Long: " + "a" * 33000
    long_line = "/" + "b" * 33000
    big_put = b"x" * 70000
    cp932_name = "/%93%FA%96%7B%8C%EA.txt"
    utf8_name = "/%E6%97%A5%E6%9C%AC%E8%AA%9E.txt"
    alice = "Authorization: Basic YWxpY2U6c2VjcmV0"  # alice:secret
    return [
        ("keep-alive gets", [request("GET", "/4k.txt", ["User-Agent: cmp/1", "X-Custom: one"])] * 3 +
         [request("GET", "/small.txt", connection="close")]),
        ("head", [request("HEAD", "/4k.txt", connection="close")]),
        ("get without keep-alive", [request("GET", "/small.txt", connection=None)]),
        ("http/1.0", [request("GET", "/small.txt", host=None, version="HTTP/1.0", connection=None)]),
        ("ranges", [request("GET", "/4k.txt", ["Range: bytes=100-199"]),
                    request("GET", "/4k.txt", ["Range: bytes=-500"]),
                    request("GET", "/4k.txt", ["Range: bytes=5000-"]),
                    request("GET", "/4k.txt", ["Range: items=0-5"]),
                    request("GET", "/4k.txt", ["Range: bytes=0-1,5-6"]),
                    request("GET", "/4k.txt", ["Range: bytes=10-", "If-Range: \"nope\""]),
                    request("HEAD", "/4k.txt", ["Range: bytes=100-199"], connection="close")]),
        ("a file of many chunks", [request("GET", "/1m.txt"), request("GET", "/1m.txt", ["Range: bytes=1000-300000"]),
                                   request("GET", "/1m.txt", ["Range: bytes=-40000"]),
                                   request("HEAD", "/1m.txt", connection="close")]),
        ("conditionals", [request("GET", "/4k.txt", ["If-Modified-Since: Tue, 02 Mar 2004 10:15:09 GMT"]),
                          request("GET", "/4k.txt", ["If-Modified-Since: Mon, 01 Mar 2004 10:15:09 GMT"]),
                          request("GET", "/4k.txt", ["If-Modified-Since: garbage"]),
                          request("GET", "/4k.txt", ["If-None-Match: \"other\""]),
                          request("GET", "/small.txt", ["If-Modified-Since: Wed, 03 Mar 2004 00:00:00 GMT"],
                                  connection="close")]),
        ("not found and methods", [request("GET", "/missing.txt"),
                                   request("POST", "/4k.txt", body=b"hello"),
                                   request("get", "/4k.txt"),
                                   request("GET", "/missing/deeper/x.txt", connection="close")]),
        ("refusals", [request("GET", "/.secret"), request("GET", "/deny/small.txt"),
                      request("GET", "/kick/small.txt"), request("GET", "/limit/.secret", connection="close")]),
        ("authentication", [request("GET", "/auth/secret.txt"),
                            request("GET", "/auth/secret.txt", ["Authorization: Basic YWxpY2U6d3Jvbmc="]),
                            request("GET", "/auth/secret.txt", [alice, "User-Agent: cmp/2"]),
                            request("GET", "/auth/secret.txt", ["Authorization: Basic RE9NXGFsaWNlOnNlY3JldA=="]),
                            request("GET", "/auth/secret.txt", ["authorization: Basic YWxpY2U6c2VjcmV0"],
                                    connection="close")]),
        ("redirects and listings", [request("GET", "/"), request("GET", "/dir"), request("GET", "/dir/"),
                                    request("GET", "/dir/?size"), request("GET", "/dir/?modified"),
                                    request("GET", "/noindex/?name"), request("GET", "/sub/"),
                                    request("GET", "/fw/a/b?q=1"), request("GET", "/dav"),
                                    request("GET", "/%7Etilde/"), request("GET", "/dir/../4k.txt"),
                                    request("GET", "/dir/./file-01.txt", connection="close")]),
        ("virtual host", [request("GET", "/", host="vhost.example"), request("GET", "/v.txt", host="VHOST.example:1"),
                          request("GET", "/v.txt", host="other", connection="close")]),
        ("japanese names", [request("GET", cp932_name), request("GET", utf8_name),
                            request("GET", "/%82", connection="close")]),
        ("query", [request("GET", "/small.txt?a=1+2&b=%41%42", connection="close")]),
        ("malformed line", [b"GARBAGE\r\n\r\n"]),
        ("version 2", [b"GET /small.txt HTTP/2.0\r\nHost: x\r\n\r\n"]),
        ("two hosts", [b"GET /small.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"]),
        ("no host", [b"GET /small.txt HTTP/1.1\r\n\r\n"]),
        ("header too large", [request("GET", "/small.txt", [long_header])]),
        ("line too long", [request("GET", long_line)]),
        ("control byte", [request("GET", "/a%01b.txt")]),
        ("bare lf", [b"GET /small.txt HTTP/1.1\nHost: x\r\n\r\n"]),
        ("field without colon", [b"GET /small.txt HTTP/1.1\r\nHost: x\r\nBroken line\r\n\r\n"]),
        ("empty value and repeats", [b"GET /small.txt HTTP/1.1\r\nHost: x\r\nX-Custom:\r\nX-Custom: a\r\n"
                                     b"x-custom: b\r\nX-Custom: c\r\nConnection: close\r\n\r\n"]),
        ("chunked", [request("PUT", "/dav/chunked.txt", ["Transfer-Encoding: chunked"], body=b"5\r\nhello\r\n0\r\n\r\n")]),
        ("other coding", [request("PUT", "/dav/coded.txt", ["Transfer-Encoding: gzip"], body=b"abc")]),
        ("lengths disagree", [request("PUT", "/dav/len.txt", ["Content-Length: 3", "Content-Length: 4"], body=b"abcd")]),
        ("bad length", [request("PUT", "/dav/len.txt", ["Content-Length: 3x"], body=b"abc")]),
        ("writes", [request("PUT", "/dav/new.txt", ["Content-Type: text/plain"], body=b"new file body\n"),
                    request("GET", "/dav/new.txt"),
                    request("PUT", "/dav/new.txt", body=b"replaced\n"),
                    request("MKCOL", "/dav/col"),
                    request("MKCOL", "/dav/col"),
                    request("COPY", "/dav/new.txt", ["Destination: http://127.0.0.1:%d/dav/col/copy.txt" % port]),
                    request("COPY", "/dav/new.txt", ["Destination: /dav/col/copy.txt", "Overwrite: F"]),
                    request("MOVE", "/dav/col/copy.txt", ["Destination: /dav/moved.txt"]),
                    request("DELETE", "/dav/moved.txt"),
                    request("DELETE", "/dav/moved.txt"),
                    request("PUT", "/dav/big.bin", body=big_put),
                    request("PUT", "/dav/.hidden", body=b"x"),
                    request("PUT", "/dav/folder/inner.txt", ["Expect: 100-continue"], body=b"continued\n"),
                    request("PUT", "/small.txt", body=b"not writable"),
                    request("DELETE", "/dav/col", connection="close")]),
        ("options", [request("OPTIONS", "/"), request("OPTIONS", "/dav/"), request("OPTIONS", "*", connection="close")]),
        ("propfind", [request("PROPFIND", "/dav/", ["Depth: 1"]),
                      request("PROPFIND", "/dav/existing.txt", ["Depth: 0"]),
                      request("PROPFIND", "/dav/", ["Depth: 0", "Content-Type: text/xml"],
                              body=b"<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><allprop/></propfind>"),
                      request("PROPFIND", "/4k.txt", connection="close")]),
        ("proppatch", [request("PROPPATCH", "/dav/existing.txt", body=b"<x/>")]),
        ("cgi", [request("GET", "/cgi/test.cgi?a=1&b=%41", ["User-Agent: cmp/3", "Cookie: c=1"]),
                 request("POST", "/cgi/test.cgi", ["Content-Type: application/x-www-form-urlencoded"], body=b"x=1&y=2"),
                 request("HEAD", "/cgi/test.cgi"),
                 request("GET", "/cgi/redirect.cgi"),
                 request("GET", "/cgi/plain.txt"),
                 request("DELETE", "/cgi/test.cgi", connection="close")]),
        ("cgi body too large", [request("POST", "/cgi/test.cgi", ["Content-Length: 999999999999"])]),
        ("ssi", [request("GET", "/cgi/page.shtml", connection="close")]),
        ("get with body", [request("GET", "/small.txt", body=b"0123456789"),
                           request("GET", "/small.txt", connection="close")]),
        ("expect on a read", [request("GET", "/small.txt", ["Expect: 100-continue", "Content-Length: 100000"])]),
        ("limited", [request("GET", "/limit/small.txt", connection="close")]),
        ("write checks", [request("PUT", "/dav/a/../b.txt", body=b"x"),
                          request("PUT", "/dav/%2e%2e/b.txt", body=b"x"),
                          request("GET", "/a%00b.txt"),
                          request("DELETE", "/dav/.hidden"),
                          request("COPY", "/dav/existing.txt", ["Destination: /dav/../escaped.txt"]),
                          request("PUT", "/dav/%81.txt?q=%81", body=b"x", connection="close")]),
        ("chunked cgi", [request("POST", "/cgi/test.cgi", ["Transfer-Encoding: chunked"],
                                 body=b"3\r\nx=1\r\n0\r\n\r\n", connection="close")]),
        ("propfind deep", [request("PROPFIND", "/dav/", ["Depth: infinity"], connection="close")]),
        ("index from the root", [request("GET", "/index.html", connection="close")]),
    ]


def slow_cgi_with_context(port, root):
    """The trees read while a CGI program runs, and the program's answer."""
    result = {}

    def run():
        result["answer"] = converse(port, [request("GET", "/cgi/slow.cgi?wait", connection="close")])

    worker = threading.Thread(target=run)
    worker.start()
    time.sleep(0.8)
    context, _ = read_trees(root)
    worker.join()
    return context, result["answer"]


def concurrent(port):
    targets = ["/4k.txt", "/small.txt", "/missing.txt", "/dir/", "/auth/secret.txt", "/sub/", "/4k.txt"]
    answers = []
    lock = threading.Lock()

    def client(index):
        messages = [request("GET", targets[(index + i) % len(targets)], ["X-Custom: %d" % (i % 3)])
                    for i in range(CONCURRENT_REQUESTS - 1)]
        messages.append(request("GET", "/4k.txt", connection="close"))
        got = converse(port, messages)
        with lock:
            answers.extend(got)

    threads = [threading.Thread(target=client, args=(i,)) for i in range(CONCURRENT_CONNECTIONS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return answers


def closes(port):
    answers = []
    for i in range(CLOSE_REQUESTS):
        answers.extend(converse(port, [request("GET", "/4k.txt", connection="close")]))
    return answers


# --- one run --------------------------------------------------------------------------------

def wait_until_answering(port, process):
    deadline = time.time() + 30
    while time.time() < deadline:
        if process.poll() is not None:
            raise SystemExit("the server ended at start")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("the server does not answer")


def read_logs(root):
    logs = os.path.join(root, "Logs")
    request_lines = []
    system_lines = []
    for name in sorted(os.listdir(logs)):
        with open(os.path.join(logs, name), "rb") as f:
            lines = f.read().split(b"\r\n")
        if name == "SystemLog.txt":
            system_lines.extend(lines)
        else:
            request_lines.extend(lines)
    return request_lines, system_lines


def record(bin_dir, root, port, out):
    make_root(bin_dir, root, port)
    env = dict(os.environ, TARNWICK_ROOT=root + "/", TARNWICK_LISTEN_ADDRESS="127.0.0.1",
               TARNWICK_RUNTIME_DIR=os.path.join(root, "run"), LANG="C.UTF-8", TZ=os.environ.get("TZ", "UTC"))
    server = subprocess.Popen([os.path.join(bin_dir, "Tarnwick"), "/Service"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until_answering(port, server)
        result = {"sequential": [], "concurrent": [], "close": []}
        for label, messages in sequential_corpus(port):
            answers = converse(port, messages)
            result["sequential"].append([label, [text(a) for a in answers]])
        slow_context, slow_answer = slow_cgi_with_context(port, root)
        result["context while cgi runs"] = masked_tree(slow_context)
        result["slow cgi"] = [text(a) for a in slow_answer]
        # Refused connections linger up to two seconds for their clients' close, and the
        # statistics are published once a second.
        time.sleep(2.5)
        context, info = read_trees(root)
        result["context after corpus"] = masked_tree(context)
        result["info after corpus"] = masked_tree(info)
        result["concurrent"] = sorted(text(a) for a in concurrent(port))
        result["close"] = sorted(text(a) for a in closes(port))
        # The statistics are published once a second.
        time.sleep(2.5)
        context, info = read_trees(root)
        result["info at end"] = [line for line in masked_tree(info)
                                 if not line.strip().startswith("CurrentConnection")]
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    request_lines, system_lines = read_logs(root)
    lines = [text(l) for l in request_lines if l]
    sequential_count = count_of_sequential(lines)
    # A connection that ends with a refusal logs its request once the client has gone,
    # which may be after the next request: these lines are in the order of their requests.
    result["request log (sequential part)"] = sorted(lines[:sequential_count], key=thread_number)
    result["request log (concurrent part, sorted, thread names masked)"] = sorted(
        re.sub(r"Thread_[0-9a-f]+", "Thread_*", l) for l in lines[sequential_count:])
    result["system log"] = [text(l) for l in system_lines if l]
    with open(out, "w") as f:
        json.dump(result, f, indent=1, ensure_ascii=False)



def thread_number(line):
    match = re.search(r"Thread_([0-9a-f]+)", line)
    return int(match.group(1), 16) if match else -1


def count_of_sequential(lines):
    """Lines up to and including the slow CGI request: the ones written one at a time."""
    for i, line in enumerate(lines):
        if "/cgi/slow.cgi" in line:
            return i + 1
    return len(lines)


def diff(a_path, b_path):
    with open(a_path) as f:
        a = json.load(f)
    with open(b_path) as f:
        b = json.load(f)
    differences = 0
    for key in a:
        left, right = a.get(key), b.get(key)
        if left == right:
            print("same: %s" % key)
            continue
        differences += 1
        print("DIFFERS: %s" % key)
        show(left, right, key)
    for key in b:
        if key not in a:
            differences += 1
            print("DIFFERS: %s only in %s" % (key, b_path))
    print("%d difference(s)" % differences)
    return 1 if differences else 0


def show(left, right, where):
    if isinstance(left, list) and isinstance(right, list):
        if all(isinstance(x, str) for x in left + right) and len(left) != len(right):
            # Lines (a tree, a log) one side has more of: where they part matters, not the
            # shifted rest.
            for line in difflib.unified_diff(left, right, where, where, lineterm="", n=6):
                print("  " + line)
            return
        if len(left) != len(right):
            print("  %s: %d items against %d" % (where, len(left), len(right)))
        for i, (x, y) in enumerate(zip(left, right)):
            if x != y:
                show(x, y, "%s[%d]" % (where, i))
        return
    print("  --- %s\n  - %r\n  + %r" % (where, left, right))


def main():
    if sys.argv[1] == "record":
        record(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    elif sys.argv[1] == "diff":
        sys.exit(diff(sys.argv[2], sys.argv[3]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
