"""What the fake tool's local server answers: the thirteen requests of the desktop program in the
shapes the window reads (sample apps, a launchpad with its limits and owner, roles, a user), a small
app page at the address `/app-url` gives, and a print snapshot of it. The app page and the snapshot
are what a framed app would load, so they carry no control token: the app page checks the token
`/app-url` minted for it instead."""
import html
import json
import secrets
import urllib.parse

SAMPLE_APPS = [
    {"project": "sales", "project_id": 1, "name": "index.html", "path": "app/index.html",
     "owner_role": {"name": "analysts", "is_system": False}, "created_by": {"id": 7, "name": "Fake User", "you": True},
     "status": "ACTIVE", "error": None, "git_enabled": True, "default_branch": "main", "has_thumbnail": False,
     "has_readme": True, "description": "Weekly sales by region", "business_contact": "Sales desk",
     "technical_contact": None},
    {"project": "sales", "project_id": 1, "name": "forecast.html", "path": "app/forecast.html",
     "owner_role": {"name": "analysts", "is_system": False}, "created_by": {"id": 7, "name": "Fake User", "you": True},
     "status": "ACTIVE", "error": None, "git_enabled": True, "default_branch": "main", "has_thumbnail": False,
     "has_readme": True, "description": "Next quarter's forecast", "business_contact": None,
     "technical_contact": None},
    {"project": "inventory", "project_id": 2, "name": "index.html", "path": "app/index.html",
     "owner_role": {"name": "operations", "is_system": False}, "created_by": {"id": 9, "name": None, "you": False},
     "status": "LOCAL", "error": None, "git_enabled": False, "default_branch": None, "has_thumbnail": False,
     "has_readme": False, "description": None, "business_contact": None, "technical_contact": None},
]

LIMITS = {"depth": 3, "entries": 200, "name": 60}


class LocalAnswers:
    """One local server's answers; the launchpad it keeps changes with each landed save."""

    def __init__(self, port):
        self.port = port
        self.app_tokens = {}  # token -> (project, name)
        self.role_id = None  # the role of the latest token line that named one
        self.launchpad = {"revision": 1, "root": {"kind": "folder", "id": "root", "name": "", "children": [
            {"kind": "folder", "id": "f1", "name": "Favourites", "children": [
                {"kind": "pin", "id": "p1", "project_id": 1, "path": "app/index.html", "project": "sales",
                 "owner_role": "analysts"}]}]}}

    def base(self):
        return "http://127.0.0.1:%d" % self.port

    def launchpad_answer(self, **extra):
        answer = {"launchpad": self.launchpad, "limits": LIMITS, "owner": {"name": "Fake User"}}
        answer.update(extra)
        return answer

    def save_launchpad(self, body):
        try:
            asked = json.loads(body or "{}")
        except ValueError:
            asked = {}
        if asked.get("based_on") != self.launchpad["revision"] or not isinstance(asked.get("root"), dict):
            return self.launchpad_answer(saved=False)
        self.launchpad = {"revision": self.launchpad["revision"] + 1, "root": asked["root"]}
        return self.launchpad_answer(saved=True)

    def app_url(self, query):
        project, name = query.get("project", ""), query.get("name", "")
        token = secrets.token_hex(8)
        self.app_tokens[token] = (project, name)
        path = "/apps/%s/%s" % (urllib.parse.quote(project, safe=""), urllib.parse.quote(name, safe=""))
        branch = query.get("branch")
        belongs_to = {"id": 7, "name": "Fake User", "you": True} if branch else None
        return {"url": self.base() + path + "?token=" + token, "belongs_to": belongs_to}

    def answer(self, method, path, query, body):
        """The JSON answer to an authorised request, or None for a path it does not know."""
        if (method, path) == ("GET", "/app-url"):
            return self.app_url(query)
        if (method, path) == ("GET", "/app-branches"):
            return {"branches": [{"name": "try-colours", "belongs_to": {"id": 7, "name": "Fake User", "you": True}}]}
        if (method, path) == ("GET", "/app-readme"):
            project = query.get("project", "")
            return {"readme": "# %s\n\nA sample app of the fake tool." % project if project == "sales" else None}
        if (method, path) == ("GET", "/app-thumbnail"):
            return {"thumbnail": None}
        if (method, path) == ("GET", "/launchpad"):
            return self.launchpad_answer()
        if (method, path) == ("PUT", "/launchpad"):
            return self.save_launchpad(body)
        if (method, path) == ("GET", "/gallery"):
            return {"apps": SAMPLE_APPS}
        if (method, path) == ("GET", "/projects"):
            return []
        if (method, path) == ("POST", "/projects"):
            return {"id": 1}
        if path == "/settings" and method in ("GET", "PUT"):
            return {"cache": True, "execution": True, "allowed": {"cache": True, "execution": True}, "policy_known": True}
        if (method, path) == ("GET", "/user"):
            return {"user": {"name": "Fake User", "initials": "FU", "email": "fake.user@example.com"}}
        if (method, path) == ("GET", "/roles"):
            return {"roles": [{"id": 1, "name": "analysts"}, {"id": 2, "name": "operations"}],
                    "current_role_id": self.role_id or 1}
        return None

    def page(self, path, query):
        """(status, html) for an app page or a print snapshot, or None for another path."""
        parts = path.split("/")
        if len(parts) == 4 and parts[1] == "apps":
            project, name = urllib.parse.unquote(parts[2]), urllib.parse.unquote(parts[3])
            if self.app_tokens.get(query.get("token")) != (project, name):
                return 403, "<p>This address is not valid for this app.</p>"
            return 200, app_page(project, name)
        if len(parts) == 4 and parts[1] == "print-snapshots" and parts[2] and parts[3]:
            return 200, snapshot_page(urllib.parse.unquote(parts[2]))
        return None


def app_page(project, name):
    title = html.escape(project + " / " + name)
    snapshot = "/print-snapshots/%s/s1" % urllib.parse.quote(project, safe="")
    return """<!doctype html><meta charset="utf-8"><title>%s</title>
<style>body{font:14px sans-serif;margin:24px}table{border-collapse:collapse}td,th{border:1px solid #999;padding:4px 10px}</style>
<h1>%s</h1><p>A sample app served by the fake tool's local server.</p>
<table><tr><th>Region</th><th>Sales</th></tr><tr><td>North</td><td>120</td></tr><tr><td>South</td><td>95</td></tr></table>
<p><button id="print">Print</button> <button id="save">Save as CSV</button></p>
<p><a id="download" href="data:text/plain,North%%20120" download="north.txt">Download north.txt</a>
<button id="blob">Download as a file</button> <button id="burst">Save three copies</button></p>
<p><button id="five">Download five files</button></p>
<p id="bursts"><button id="dispatched">Dispatched</button> <button id="timers">Timers</button>
<button id="stopped">Stopped</button> <button id="framed">Framed</button> <button id="pages">Pages</button>
<button id="unwatched">Unwatched</button></p>
<script>
const csv = "region,sales\\nNorth,120\\nSouth,95\\n";
document.getElementById("print").onclick = () =>
  parent.postMessage({type: "brevora-print", url: location.origin + %s}, "*");
document.getElementById("save").onclick = () =>
  parent.postMessage({type: "brevora-save", name: "sales.csv", content: csv}, "*");
// A link the script makes and clicks, as apps that build their files in the page do.
document.getElementById("blob").onclick = () => {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([csv], {type: "text/csv"}));
  link.download = "sales-blob.csv";
  document.body.append(link);
  link.click();
  link.remove();
};
// Five downloads from one click, a link each, in the forms apps use: a link put into the page or
// never put there, to a data URL or a blob whose URL is kept or revoked at once.
document.getElementById("five").onclick = () => {
  for (let i = 1; i <= 5; i++) {
    const link = document.createElement("a");
    link.href = i == 3 ? "data:text/csv,file%%203%%0A"
                       : URL.createObjectURL(new Blob(["file " + i + "\\n"], {type: "text/csv"}));
    link.download = "five-" + i + ".csv";
    if (i %% 2) document.body.append(link);
    link.click();
    link.remove();
    if (i > 3) URL.revokeObjectURL(link.href);
  }
};
// Five downloads from one click in the forms common save libraries use: a click event dispatched
// on a link never put into the page, one timer per link, a link whose own listener stops the
// click, links in a frame the app writes itself; and two links to the app's own page.
const blobLink = (form, i) => {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([form + " " + i + "\\n"], {type: "text/plain"}));
  link.download = form + "-" + i + ".txt";
  return link;
};
const bursts = {
  dispatched: (i) => blobLink("dispatched", i).dispatchEvent(new MouseEvent("click")),
  timers: (i) => setTimeout(() => blobLink("timers", i).dispatchEvent(new MouseEvent("click")), 0),
  stopped: (i) => {
    const link = blobLink("stopped", i);
    link.addEventListener("click", (event) => event.stopPropagation());
    document.body.append(link);
    link.click();
    link.remove();
  },
};
for (const [form, start] of Object.entries(bursts)) {
  document.getElementById(form).onclick = () => { for (let i = 1; i <= 5; i++) start(i); };
}
document.getElementById("framed").onclick = () => {
  const frame = document.createElement("iframe");
  frame.style.display = "none";
  frame.srcdoc = "<script>for (let i = 1; i <= 5; i++) { const a = document.createElement('a');" +
    " a.href = URL.createObjectURL(new Blob(['framed ' + i + '\\\\n'])); a.download = 'framed-' + i + '.txt';" +
    " document.documentElement.append(a); a.click(); URL.revokeObjectURL(a.href); }<\/script>";
  document.body.append(frame);
};
document.getElementById("pages").onclick = () => {
  for (let i = 1; i <= 2; i++) {
    const link = document.createElement("a");
    link.href = location.href + "&copy=" + i;
    link.download = "page-" + i + ".html";
    link.click();
  }
};
// Two links whose own listeners keep every later listener from the click: the second cancels the
// first one's navigation.
document.getElementById("unwatched").onclick = () => {
  for (let i = 1; i <= 2; i++) {
    const link = blobLink("unwatched", i);
    link.addEventListener("click", (event) => event.stopImmediatePropagation());
    document.body.append(link);
    link.click();
  }
};
document.getElementById("burst").onclick = () => {
  for (let i = 1; i <= 3; i++) parent.postMessage({type: "brevora-save", name: "copy-" + i + ".csv", content: csv}, "*");
};
</script>""" % (title, title, json.dumps(snapshot))


def snapshot_page(project):
    title = html.escape(project)
    return """<!doctype html><meta charset="utf-8"><title>Print snapshot of %s</title>
<style>body{font:14px serif;margin:24px}</style><h1>%s</h1><p>North 120, South 95.</p>
<p><a href="https://elsewhere.example/">a link that leads elsewhere</a></p>""" % (title, title)
