#include "tools/cardrecord/web_pages.h"

#include <cstdio>

#include "tools/cardrecord/event_stream.h"

namespace cardrecord::web {

namespace {

std::string E(const std::string& s) { return HtmlEscape(s); }
std::string E(const std::optional<std::string>& s) { return s ? HtmlEscape(*s) : ""; }

std::string Layout(const std::string& title, const std::string& body, bool signed_in) {
  std::string nav;
  if (signed_in) {
    nav = "<nav><a href=\"/\">Calls</a> <a href=\"/live\">Live lines</a>"
          "<form method=\"post\" action=\"/logout\" class=\"logout\"><button type=\"submit\">Log out</button></form>"
          "</nav>";
  }
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" + E(title) + " - cardrecord</title>"
         "<link rel=\"stylesheet\" href=\"/style.css\"><script src=\"/app.js\" defer></script></head>"
         "<body>" + nav + "<main><h1>" + E(title) + "</h1>" + body + "</main></body></html>\n";
}

std::string Seconds(const std::optional<int64_t>& ms) {
  if (!ms) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(*ms) / 1000.0);
  return buf;
}

// The number a person looks for: the caller's, the digits dialled out, or why there is none.
std::string Number(const CallRow& r) {
  if (r.cid_number) return *r.cid_number;
  if (r.cid_number_absent) return *r.cid_number_absent == "P" ? "(private)" : "(unavailable)";
  if (r.direction == "out" && r.digits) return *r.digits;
  return "";
}

std::string FilterQuery(const CallFilter& f, int64_t page) {
  std::string q = "?";
  auto add = [&](const char* k, const std::string& v) {
    if (!v.empty()) q += std::string(k) + "=" + UrlEncode(v) + "&";
  };
  if (f.line) add("line", std::to_string(*f.line));
  add("number", f.number);
  add("from", f.from_day);
  add("to", f.to_day);
  add("direction", f.direction);
  if (f.min_duration_s) add("min_duration", std::to_string(*f.min_duration_s));
  if (f.per_page != 50) add("per_page", std::to_string(f.per_page));
  add("page", std::to_string(page));
  q.pop_back();
  return q;
}

// The number of the call a line is in ("" between calls).
std::string LineNumber(const LineView& v) { return v.in_call || v.off_hook ? v.number : ""; }

std::string Field(const char* name, const std::string& value) {
  return std::string("<tr><th>") + name + "</th><td>" + value + "</td></tr>";
}

}  // namespace

std::string HtmlEscape(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&#39;"; break;
      default: o += c;
    }
  }
  return o;
}

std::string UrlEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      o += static_cast<char>(c);
    } else {
      o += '%';
      o += kHex[c >> 4];
      o += kHex[c & 15];
    }
  }
  return o;
}

std::string LoginPage(const std::string& message) {
  std::string body;
  if (!message.empty()) body += "<p class=\"error\" id=\"message\">" + E(message) + "</p>";
  body += "<form method=\"post\" action=\"/login\" id=\"login\">"
          "<label>Password <input type=\"password\" name=\"password\" id=\"password\" autofocus "
          "autocomplete=\"current-password\" required></label> <button type=\"submit\">Log in</button></form>";
  return Layout("Log in", body, false);
}

std::string CallListPage(const CallFilter& f, const std::vector<StoredCall>& calls, int64_t total,
                         const std::string& message) {
  std::string b;
  auto sel = [&](const char* v) { return f.direction == v ? " selected" : ""; };
  b += "<form method=\"get\" action=\"/\" id=\"filter\" class=\"filter\">"
       "<label>Line <input name=\"line\" type=\"number\" min=\"0\" max=\"255\" value=\"" +
       (f.line ? std::to_string(*f.line) : "") +
       "\"></label>"
       "<label>Number <input name=\"number\" id=\"number\" maxlength=\"64\" value=\"" + E(f.number) +
       "\"></label>"
       "<label>From <input name=\"from\" type=\"date\" value=\"" + E(f.from_day) + "\"></label>"
       "<label>To <input name=\"to\" type=\"date\" value=\"" + E(f.to_day) + "\"></label>"
       "<label>Direction <select name=\"direction\"><option value=\"\">any</option>"
       "<option value=\"in\"" + sel("in") + ">in</option><option value=\"out\"" + sel("out") +
       ">out</option></select></label>"
       "<label>At least <input name=\"min_duration\" type=\"number\" min=\"0\" value=\"" +
       (f.min_duration_s ? std::to_string(*f.min_duration_s) : "") +
       "\"> s</label> <button type=\"submit\" id=\"apply\">Filter</button> <a href=\"/\">clear</a></form>";
  if (!message.empty()) b += "<p class=\"error\" id=\"message\">" + E(message) + "</p>";
  b += "<p id=\"count\">" + std::to_string(total) + (total == 1 ? " call" : " calls") + "</p>";
  b += "<table id=\"calls\"><thead><tr><th>Start (UTC)</th><th>Line</th><th>Card</th><th>Direction</th>"
       "<th>Number</th><th>Name</th><th>Duration</th><th>State</th></tr></thead><tbody>";
  for (const StoredCall& c : calls) {
    const CallRow& r = c.row;
    const std::string link = "/calls/" + std::to_string(c.id);
    b += "<tr class=\"call\" data-id=\"" + std::to_string(c.id) + "\"><td><a href=\"" + link + "\">" +
         E(CallStart(r)) + "</a></td><td>" + std::to_string(r.line) + "</td><td>" + std::to_string(r.card) +
         "</td><td>" + E(r.direction) + "</td><td class=\"number\">" + E(Number(r)) + "</td><td>" +
         E(r.cid_name) + "</td><td>" + Seconds(r.duration_ms) + "</td><td>" + E(r.state) + "</td></tr>";
  }
  b += "</tbody></table><p class=\"pager\">";
  const int64_t pages = total == 0 ? 1 : (total + f.per_page - 1) / f.per_page;
  if (f.page > 1) b += "<a rel=\"prev\" href=\"/" + E(FilterQuery(f, f.page - 1)) + "\">newer</a> ";
  b += "page " + std::to_string(f.page) + " of " + std::to_string(pages);
  if (f.page < pages) b += " <a rel=\"next\" href=\"/" + E(FilterQuery(f, f.page + 1)) + "\">older</a>";
  b += "</p>";
  return Layout("Calls", b, true);
}

std::string CallPage(const StoredCall& c) {
  const CallRow& r = c.row;
  const std::string base = "/calls/" + std::to_string(c.id);
  std::string b;
  if (r.file) {
    b += "<p><audio id=\"player\" controls preload=\"metadata\" src=\"" + base +
         "/audio.wav\"></audio> <a id=\"download\" href=\"" + base + "/download\" download>download</a></p>"
         "<p><img id=\"picture\" src=\"" + base + "/picture.png\" alt=\"picture of the recording\" width=\"1200\" "
         "height=\"370\"></p>";
  } else {
    b += "<p id=\"no-recording\">This call has no recording.</p>";
  }
  b += "<table id=\"fields\" class=\"fields\">";
  auto num = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string(); };
  b += Field("id", std::to_string(c.id));
  b += Field("host", E(r.host));
  b += Field("card", std::to_string(r.card));
  b += Field("line", std::to_string(r.line));
  b += Field("direction", E(r.direction));
  b += Field("first_ring", E(r.first_ring));
  b += Field("answered", E(r.answered));
  b += Field("ended", E(r.ended));
  b += Field("duration_ms", num(r.duration_ms));
  b += Field("rings", std::to_string(r.rings));
  b += Field("cid_format", E(r.cid_format));
  b += Field("cid_status", E(r.cid_status));
  b += Field("cid_number", E(r.cid_number));
  b += Field("cid_name", "<span id=\"cid-name\">" + E(r.cid_name) + "</span>");
  b += Field("cid_datetime", E(r.cid_datetime));
  b += Field("cid_number_absent", E(r.cid_number_absent));
  b += Field("cid_name_absent", E(r.cid_name_absent));
  b += Field("digits", E(r.digits));
  b += Field("file", E(r.file));
  b += Field("bytes", num(r.bytes));
  b += Field("state", E(r.state));
  b += Field("reason", E(r.reason));
  b += "</table>";
  return Layout("Call " + std::to_string(c.id), b, true);
}

std::string LinesPage(const std::vector<LineView>& lines) {
  std::string b = "<p>Updated every second. <span id=\"lines-status\"></span></p>"
                  "<table id=\"lines\"><thead><tr><th>Line</th><th>Card</th><th>State</th><th>Voice level</th>"
                  "<th>Recording</th><th>Number</th></tr></thead><tbody>";
  for (const LineView& v : lines) {
    b += "<tr data-line=\"" + std::to_string(v.channel) + "\"><td>" + std::to_string(v.channel) + "</td><td>" +
         std::to_string(v.card) + "</td><td class=\"state " + LineState(v) + "\">" + LineState(v) +
         "</td><td><meter min=\"0\" max=\"32767\" value=\"" + std::to_string(v.voice_level) + "\"></meter> " +
         std::to_string(v.voice_level) + "</td><td>" + (v.recording ? "yes" : "") + "</td><td>" + E(LineNumber(v)) +
         "</td></tr>";
  }
  b += "</tbody></table>";
  return Layout("Live lines", b, true);
}

std::string ErrorPage(int status, const std::string& message) {
  return Layout("Error " + std::to_string(status), "<p class=\"error\" id=\"message\">" + E(message) + "</p>", true);
}

std::string CallJson(const StoredCall& c) {
  JsonObject o;
  o.Int("id", c.id);
  AddCallFields(&o, c.row);
  if (c.row.file) {
    const std::string base = "/calls/" + std::to_string(c.id);
    o.Str("audio", base + "/audio.wav").Str("picture", base + "/picture.png").Str("download", base + "/download");
  }
  return o.Text();
}

std::string CallListJson(const CallFilter& f, const std::vector<StoredCall>& calls, int64_t total) {
  std::string s = "{\"total\":" + std::to_string(total) + ",\"page\":" + std::to_string(f.page) +
                  ",\"per_page\":" + std::to_string(f.per_page) + ",\"calls\":[";
  for (size_t i = 0; i < calls.size(); ++i) s += (i ? "," : "") + CallJson(calls[i]);
  return s + "]}";
}

std::string LinesJson(const std::vector<LineView>& lines) {
  std::string s = "{\"lines\":[";
  for (size_t i = 0; i < lines.size(); ++i) {
    const LineView& v = lines[i];
    JsonObject o;
    o.Int("line", v.channel).Int("card", v.card).Str("state", LineState(v)).Int("voice_level", v.voice_level)
        .Str("recording", v.recording ? "yes" : "no").Str("number", LineNumber(v));
    s += (i ? "," : "") + o.Text();
  }
  return s + "]}";
}

std::string ErrorJson(const std::string& message) {
  JsonObject o;
  o.Str("error", message);
  return o.Text();
}

// The live page's updates, and nothing else: rows are made with
// textContent, so no text from the server is ever read as HTML.
const char kScript[] = R"JS('use strict';
(function () {
  const table = document.getElementById('lines');
  if (!table) return;
  const body = table.tBodies[0];
  const status = document.getElementById('lines-status');
  function cell(row, text, cls) {
    const td = document.createElement('td');
    td.textContent = text;
    if (cls) td.className = cls;
    row.appendChild(td);
  }
  function show(lines) {
    const rows = [];
    for (const l of lines) {
      const tr = document.createElement('tr');
      tr.dataset.line = String(l.line);
      cell(tr, String(l.line));
      cell(tr, String(l.card));
      cell(tr, l.state, 'state ' + l.state);
      const td = document.createElement('td');
      const m = document.createElement('meter');
      m.min = 0; m.max = 32767; m.value = l.voice_level;
      td.appendChild(m);
      td.appendChild(document.createTextNode(' ' + l.voice_level));
      tr.appendChild(td);
      cell(tr, l.recording === 'yes' ? 'yes' : '');
      cell(tr, l.number);
      rows.push(tr);
    }
    body.replaceChildren(...rows);
  }
  async function poll() {
    try {
      const r = await fetch('/api/lines', {credentials: 'same-origin', cache: 'no-store'});
      if (r.status === 401) { window.location.href = '/login'; return; }
      if (!r.ok) throw new Error('HTTP ' + r.status);
      show((await r.json()).lines);
      status.textContent = '';
    } catch (e) {
      status.textContent = 'no answer from the service (' + e.message + ')';
    }
  }
  setInterval(poll, 1000);
})();
)JS";

const char kStyle[] = R"CSS(body { font-family: sans-serif; margin: 0; color: #222; }
nav { background: #1e4696; padding: 0.5em 1em; display: flex; gap: 1em; align-items: center; }
nav a { color: #fff; text-decoration: none; font-weight: bold; }
nav .logout { margin-left: auto; }
main { padding: 0 1em 1em; }
table { border-collapse: collapse; }
th, td { border-bottom: 1px solid #ddd; padding: 0.2em 0.6em; text-align: left; }
.filter label { margin-right: 0.8em; }
.filter input[type=number] { width: 5em; }
.error { color: #b00; }
.state.off-hook { color: #286e3c; font-weight: bold; }
.state.ringing { color: #c06000; font-weight: bold; }
.fields th { font-weight: normal; color: #555; }
img { max-width: 100%; height: auto; }
)CSS";

}  // namespace cardrecord::web
