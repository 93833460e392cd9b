#!/usr/bin/env python3
"""Checks the fake tool's own contract: the answers the desktop tests rely on."""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

TOOL = sys.argv[1]


def run(config, *args, scenario=None, stdin=b""):
    if scenario is not None:
        with open(os.path.join(config, "fake-scenario.json"), "w") as f:
            json.dump(scenario, f)
    env = dict(os.environ, BREVORA_CONFIG_DIR=config)
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True, env=env, timeout=60)


def records(config):
    with open(os.path.join(config, "fake-record.jsonl")) as f:
        return [json.loads(line) for line in f]


def sessions(config):
    with open(os.path.join(config, "sessions.json")) as f:
        return json.load(f)


def check_profile_state():
    """Sign-in, rename, use, remove and sign-out keep profiles and sessions.json as the real tool does."""
    with tempfile.TemporaryDirectory() as config:
        signed_in = run(config, "auth", "desktop-sign-in", "--profile", "work", "--endpoint", "https://b.example",
                        "--exit-with-parent", str(os.getpid()))
        token = json.loads(signed_in.stdout.splitlines()[1])
        assert sessions(config)["sessions"]["work"]["sign_in_id"] == token["sign_in_id"], signed_in
        renewed = json.loads(run(config, "auth", "desktop-token", "--profile", "work").stdout)
        assert renewed["sign_in_id"] == token["sign_in_id"], renewed
        assert b"not_signed_in" in run(config, "auth", "desktop-token", "--profile", "other").stdout
        assert run(config, "auth", "rename", "work", "job").returncode == 0
        assert "job" in sessions(config)["sessions"] and run(config, "auth", "rename", "work", "x").returncode == 1
        assert run(config, "auth", "use", "job").returncode == 0 and sessions(config)["current"] == "job"
        rows = json.loads(run(config, "auth", "list", "-o", "json").stdout)
        assert [(r["name"], r["default"]) for r in rows] == [("default", False), ("job", True)], rows
        assert run(config, "auth", "desktop-sign-out", "--profile", "job").returncode == 0
        assert "job" not in sessions(config)["sessions"]
        assert run(config, "auth", "remove", "--profile", "job").returncode == 0
        rows = json.loads(run(config, "auth", "list", "-o", "json").stdout)
        assert [r["name"] for r in rows] == ["default"], rows


def check_sign_in_waits_for_approval():
    """With an approval file named, the token line comes only once that file exists."""
    with tempfile.TemporaryDirectory() as config:
        approved = os.path.join(config, "approved")
        with open(os.path.join(config, "fake-scenario.json"), "w") as f:
            json.dump({"sign_in_approved_by": approved}, f)
        env = dict(os.environ, BREVORA_CONFIG_DIR=config)
        sign_in = subprocess.Popen([TOOL, "auth", "desktop-sign-in", "--profile", "work", "--endpoint",
                                    "https://b.example"], stdout=subprocess.PIPE, env=env)
        try:
            assert json.loads(sign_in.stdout.readline())["link"].startswith("https://"), "no approval line"
            time.sleep(0.3)
            assert sign_in.poll() is None and not os.path.exists(os.path.join(config, "sessions.json"))
            open(approved, "w").close()
            token = json.loads(sign_in.stdout.readline())
            assert sign_in.wait(timeout=60) == 0
            assert sessions(config)["sessions"]["work"]["sign_in_id"] == token["sign_in_id"], token
        finally:
            sign_in.kill()
            sign_in.wait()


def main():
    with tempfile.TemporaryDirectory() as config:
        listed = run(config, "auth", "list", "-o", "json")
        assert listed.returncode == 0 and json.loads(listed.stdout)[0]["name"] == "default", listed
        failing = run(config, "auth", "desktop-token", "--profile", "p",
                      scenario={"auth": {"desktop-token": [{"stderr": "Error: no session\n", "exit": 1}, {}]}})
        assert failing.returncode == 1 and b"Error: no session" in failing.stderr, failing
        second = run(config, "auth", "desktop-token", "--profile", "p")
        assert json.loads(second.stdout.splitlines()[0])["access_token"].startswith("fake-token-"), second
        report = run(config, "path", "install", "--unless-opted-out",
                     scenario={"path install": {"stdout": '{"notices":["a"]}'}})
        assert json.loads(report.stdout) == {"notices": ["a"]}, report

        run(config, "auth", "list", scenario={})
        check_profile_state()
        check_sign_in_waits_for_approval()
        env = dict(os.environ, BREVORA_CONFIG_DIR=config)
        server = subprocess.Popen([TOOL, "app", "serve", "--exit-with-parent", str(os.getpid()), "--profile", "p",
                                   "--token-from-stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        try:
            server.stdin.write(b'{"access_token":"t1","expires_at":1.5}\n')
            server.stdin.flush()
            handshake = json.loads(server.stdout.readline())
            base = "http://127.0.0.1:%d" % handshake["port"]
            request = urllib.request.Request(base + "/user",
                                             headers={"Authorization": "Bearer " + handshake["control_token"]})
            with urllib.request.urlopen(request, timeout=30) as answer:
                assert json.load(answer)["user"]["name"] == "Fake User"
            pairs = [("GET", "/app-url?project=p&name=n"), ("GET", "/app-branches?project=p"),
                     ("GET", "/app-readme?project=p"), ("GET", "/app-thumbnail?project=p&name=n"),
                     ("GET", "/launchpad"), ("PUT", "/launchpad"), ("GET", "/gallery"), ("GET", "/projects"),
                     ("POST", "/projects"), ("GET", "/settings"), ("PUT", "/settings"), ("GET", "/user"),
                     ("GET", "/roles")]
            for method, path in pairs:
                body = b"{}" if method != "GET" else None
                request = urllib.request.Request(base + path, data=body, method=method, headers={
                    "Authorization": "Bearer " + handshake["control_token"], "Content-Type": "application/json"})
                with urllib.request.urlopen(request, timeout=30) as answer:
                    assert answer.status == 200, (method, path)
                    json.load(answer)
            # The shapes the window reads, the app page at the address /app-url gives, and a snapshot.
            def ask(path, method="GET", body=None):
                request = urllib.request.Request(base + path, data=body, method=method, headers={
                    "Authorization": "Bearer " + handshake["control_token"], "Content-Type": "application/json"})
                with urllib.request.urlopen(request, timeout=30) as answer:
                    return json.load(answer)
            pad = ask("/launchpad")
            assert pad["launchpad"]["revision"] == 1 and pad["limits"]["depth"] > 0 and pad["owner"]["name"], pad
            saved = ask("/launchpad", "PUT", json.dumps({"based_on": 1, "root": pad["launchpad"]["root"]}).encode())
            assert saved["saved"] and saved["launchpad"]["revision"] == 2, saved
            stale = ask("/launchpad", "PUT", json.dumps({"based_on": 1, "root": {}}).encode())
            assert not stale["saved"] and stale["launchpad"]["revision"] == 2, stale
            roles = ask("/roles")
            assert roles["current_role_id"] == 1 and len(roles["roles"]) == 2, roles
            # A later token in another role moves the server there, as a role switch does.
            server.stdin.write(b'{"access_token":"t2","expires_at":1.5,"role_id":2}\n')
            server.stdin.flush()
            deadline = time.time() + 30
            while ask("/roles")["current_role_id"] != 2:
                assert time.time() < deadline, "the roles did not follow the token's role"
                time.sleep(0.05)
            assert ask("/gallery")["apps"][0]["project"] == "sales"
            where = ask("/app-url?project=sales&name=index.html")
            assert where["url"].startswith(base + "/apps/sales/index.html?token=") and where["belongs_to"] is None
            with urllib.request.urlopen(where["url"], timeout=30) as page:
                assert b"brevora-print" in page.read()
            try:
                urllib.request.urlopen(base + "/apps/sales/index.html?token=wrong", timeout=30)
                raise AssertionError("an app page was served without its token")
            except urllib.error.HTTPError as refused:
                assert refused.code == 403
            with urllib.request.urlopen(base + "/print-snapshots/sales/s1", timeout=30) as page:
                assert b"<h1>sales</h1>" in page.read()
            try:
                urllib.request.urlopen(base + "/user", timeout=30)
                raise AssertionError("a request without the control token was answered")
            except urllib.error.HTTPError as refused:
                assert refused.code == 401
        finally:
            server.kill()
            server.wait()
        kinds = [r["kind"] for r in records(config)]
        assert "token" in kinds and "http" in kinds, kinds
    print("fake brevora tool: ok")


if __name__ == "__main__":
    main()
