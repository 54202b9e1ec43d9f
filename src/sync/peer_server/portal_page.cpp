#include "sync/peer_server/portal_page.h"

#include <array>

#include "core/json.h"
#include "core/text.h"

namespace lumodesk::sync {

namespace {

// Slots: {{name}} and {{pin}} take HTML-escaped text, {{nameJson}} a JSON string literal. The
// template is scanned once, so text put into one slot is never read as another.
constexpr std::string_view kTemplate = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, maximum-scale=1, user-scalable=no">
<title>Lumodesk - Web Drop</title>
<style>
  * { box-sizing: border-box; }
  body { margin: 0; background: #0f172a; color: #e2e8f0;
         font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
  main { max-width: 440px; margin: 0 auto; padding: 16px; }
  header { text-align: center; padding: 20px 0 12px; }
  header h1 { margin: 0; font-size: 28px;
              background: linear-gradient(90deg, #38bdf8, #818cf8);
              -webkit-background-clip: text; background-clip: text; color: transparent; }
  header p { margin: 4px 0 0; color: #94a3b8; font-size: 14px; }
  .card { background: #1e293b; border-radius: 14px; padding: 18px; margin: 14px 0; }
  .badge { display: inline-block; font-size: 12px; color: #a5b4fc; background: #312e81;
           border-radius: 999px; padding: 3px 10px; max-width: 100%; overflow: hidden;
           text-overflow: ellipsis; white-space: nowrap; }
  h2 { font-size: 20px; margin: 10px 0 6px; word-break: break-word; }
  .hint { color: #94a3b8; font-size: 14px; margin: 0 0 14px; }
  .picker { display: block; position: relative; border: 2px dashed #475569; border-radius: 12px; padding: 22px;
            text-align: center; font-weight: 600; color: #e2e8f0; }
  .picker input { position: absolute; inset: 0; width: 100%; height: 100%; opacity: 0;
                  cursor: pointer; }
  .item { background: #0f172a; border-radius: 10px; padding: 10px 12px; margin-top: 10px; }
  .row { display: flex; justify-content: space-between; gap: 8px; align-items: center; }
  .name { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; min-width: 0; }
  .pin { font-size: 12px; color: #fbbf24; margin-top: 4px; }
  .bar { height: 6px; background: #334155; border-radius: 3px; margin-top: 8px; overflow: hidden; }
  .bar div { height: 100%; width: 0; background: #38bdf8; }
  #downloads .card { border: 2px solid #34d399; }
  .size { color: #94a3b8; font-size: 12px; }
  a.get { color: #0f172a; background: #34d399; border-radius: 8px; padding: 6px 12px;
          text-decoration: none; font-weight: 600; white-space: nowrap; }
  footer { text-align: center; color: #64748b; font-size: 12px; padding: 12px 0 24px; }
</style>
</head>
<body>
<main>
  <header><h1>Lumodesk</h1><p>High-Speed Local Wi-Fi Drop</p></header>
  <section class="card">
    <span class="badge">Send to {{name}}</span>
    <h2>Send Files to {{name}}</h2>
    <p class="hint">Select photos, videos, or documents to transfer directly over local Wi-Fi.</p>
    <label class="picker">Choose Files to Send<input id="picker" type="file" multiple></label>
    <div id="uploads"></div>
  </section>
  <section id="downloads"></section>
  <footer>Connected to {{name}} (PIN: {{pin}})</footer>
</main>
<script>
"use strict";
const DEVICE_NAME = {{nameJson}};
const GREEN = "#34d399", RED = "#f87171";

function senderLabel() {
  const ua = navigator.userAgent.toLowerCase();
  if (ua.includes("iphone")) return "iPhone";
  if (ua.includes("ipad")) return "iPad";
  if (ua.includes("android")) return "Android";
  if (ua.includes("macintosh")) return "Mac";
  if (ua.includes("windows")) return "Windows PC";
  return "Browser";
}

function formatSize(bytes) {
  if (!bytes) return "0 B";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let i = 0;
  while (i < units.length - 1 && bytes >= Math.pow(1024, i + 1)) i++;
  return (bytes / Math.pow(1024, i)).toFixed(1) + " " + units[i];
}

function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A verification PIN for one file: the same six digits show here and on the computer.
function drawPin() {
  const n = new Uint32Array(1);
  crypto.getRandomValues(n);
  return String(100000 + (n[0] % 900000));
}

function progressCard(file) {
  const card = el("div", "item");
  const row = el("div", "row");
  row.append(el("span", "name", file.name));
  const state = el("span", "state", "0%");
  row.append(state);
  const pin = el("div", "pin");
  const bar = el("div", "bar");
  const fill = el("div");
  bar.append(fill);
  card.append(row, pin, bar);
  document.getElementById("uploads").append(card);
  return {
    card, pin,
    percent(p) { state.textContent = p + "%"; fill.style.width = p + "%"; },
    finish(text, color) {
      state.textContent = text; state.style.color = color; fill.style.background = color;
      if (color === GREEN) fill.style.width = "100%";
    },
  };
}

function baseHeaders(file) {
  return {
    "X-Filename": encodeURIComponent(file.name),
    "X-Sender-Name": encodeURIComponent(senderLabel()),
    "X-Filesize": String(file.size),
  };
}

// Asks the computer whether the file may come; resolves to the answer's status (0: no answer),
// or "no-answer" / "busy" when a refusal was not the user's decision.
async function askPermission(file, card) {
  const pin = drawPin();
  card.pin.textContent = "Verification PIN: " + pin + " \u2014 waiting for approval";
  try {
    const res = await fetch("/auth/request", {
      method: "POST",
      headers: Object.assign(baseHeaders(file), { "X-Verification-PIN": pin }),
    });
    const text = await res.text();
    card.pin.textContent = "Verification PIN: " + pin;
    const reason = res.headers.get("X-Decline-Reason");
    if (res.status === 403 && (reason === "no-answer" || reason === "busy")) return reason;
    return res.status === 200 && text === "ACCEPTED" ? 200 : res.status;
  } catch (e) {
    return 0;
  }
}

function upload(file, card) {
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", "/transfer");
    const headers = baseHeaders(file);
    for (const key of Object.keys(headers)) xhr.setRequestHeader(key, headers[key]);
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) card.percent(Math.round((e.loaded / e.total) * 100));
    };
    xhr.onload = () => resolve(xhr.status);
    xhr.onerror = () => resolve(0);
    xhr.onabort = () => resolve(0);
    xhr.send(file);
  });
}

async function sendAll(files) {
  for (const file of files) {
    const card = progressCard(file);
    const asked = await askPermission(file, card);
    if (asked === 403) { card.finish("Declined", RED); continue; }
    if (asked === "no-answer") { card.finish("No answer", RED); continue; }
    if (asked === "busy") { card.finish("Busy \u2014 try again in a minute", RED); continue; }
    if (asked !== 200) { card.finish("Failed", RED); continue; }
    const status = await upload(file, card);
    if (status >= 200 && status < 300) card.finish("\u2714 Sent", GREEN);
    else card.finish("Failed", RED);
  }
}

const picker = document.getElementById("picker");
picker.addEventListener("change", () => {
  const files = Array.from(picker.files || []);
  picker.value = "";
  if (files.length) sendAll(files);
});

let shown = "";
function showDownloads(files) {
  const area = document.getElementById("downloads");
  const key = JSON.stringify(files);
  if (key === shown) return;
  shown = key;
  area.replaceChildren();
  if (!files.length) return;
  const card = el("div", "card");
  card.append(el("span", "badge", "Files Ready from " + DEVICE_NAME), el("h2", "", "Incoming Downloads"));
  for (const f of files) {
    const item = el("div", "item row");
    const text = el("div", "name");
    text.append(el("div", "name", f.name), el("div", "size", formatSize(f.size)));
    const link = el("a", "get", "Download");
    link.href = "/download?name=" + encodeURIComponent(f.name);
    link.setAttribute("download", f.name);
    item.append(text, link);
    card.append(item);
  }
  area.append(card);
}

async function poll() {
  try {
    const res = await fetch("/poll", { cache: "no-store" });
    if (!res.ok) return;
    const data = await res.json();
    showDownloads(Array.isArray(data.files) ? data.files : []);
  } catch (e) {
    // The computer may be away for a moment; the next poll tries again.
  }
}
poll();
setInterval(poll, 2000);
</script>
</body>
</html>
)HTML";

struct Slot {
  std::string_view marker;
  std::string value;
};

}  // namespace

std::string PortalPage(std::string_view deviceName, std::string_view devicePin) {
  const std::array<Slot, 3> slots = {{
      {"{{nameJson}}", EncodeJson(Json(std::string(deviceName)))},
      {"{{name}}", HtmlEscape(deviceName)},
      {"{{pin}}", HtmlEscape(devicePin)},
  }};
  std::string out;
  out.reserve(kTemplate.size() + 256);
  size_t at = 0;
  while (at < kTemplate.size()) {
    const size_t open = kTemplate.find("{{", at);
    if (open == std::string_view::npos) break;
    out.append(kTemplate.substr(at, open - at));
    bool filled = false;
    for (const auto& slot : slots) {
      if (kTemplate.substr(open).starts_with(slot.marker)) {
        out += slot.value;
        at = open + slot.marker.size();
        filled = true;
        break;
      }
    }
    if (!filled) {
      out += "{{";
      at = open + 2;
    }
  }
  out.append(kTemplate.substr(at));
  return out;
}

}  // namespace lumodesk::sync
