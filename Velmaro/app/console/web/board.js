// SPDX-License-Identifier: GPL-3.0-or-later
"use strict";
// The Board view: every track position the hub has seen, grouped by line
// (the first two digits of the address), kept current from the live stream;
// and the search for a train with its history as a timeline. Every text from
// the network goes in through textContent.
(() => {
  const $ = (id) => document.getElementById(id);
  const cells = new Map();  // address -> cell element
  const lines = new Map();  // line -> element holding its cells
  const HighlightMs = 1500;
  const TypeNames = { 2: "entry", 3: "entry", 4: "entry", 10: "entry", 5: "preview", 6: "preview withdrawn",
                      20: "fill", 21: "delete", 30: "renumber", 51: "offer", 52: "accept", 53: "refuse" };

  const trim = (s) => (s || "").trim();
  // One formatter for every time shown: made once, since making one (what
  // toLocaleString does on every call) costs milliseconds.
  const stamp = new Intl.DateTimeFormat(undefined, { hour12: false, year: "numeric", month: "numeric", day: "numeric",
                                                     hour: "numeric", minute: "numeric", second: "numeric" });
  const timeText = (ms) => ms ? stamp.format(new Date(ms)) + "." + String(ms % 1000).padStart(3, "0") : "";
  const typeText = (t) => String(t).padStart(2, "0") + (TypeNames[t] ? " " + TypeNames[t] : "");
  const sender = (by) => by.address ? by.address + ":" + by.port + (by.short_name ? " " + by.short_name : "") +
                                      (by.long_name ? " (" + by.long_name + ")" : "") : "";

  function lineBox(address) {
    const key = address.slice(0, 2);
    let box = lines.get(key);
    if (box) return box;
    const section = document.createElement("div");
    section.className = "board-line";
    section.dataset.line = key;
    const h = document.createElement("h3");
    h.textContent = "Line " + key;
    box = document.createElement("div");
    box.className = "board-cells";
    section.append(h, box);
    const after = [...lines.keys()].filter((k) => k > key).sort()[0];
    $("board-lines").insertBefore(section, after ? lines.get(after).parentNode : null);
    lines.set(key, box);
    return box;
  }

  function cell(address) {
    let c = cells.get(address);
    if (c) return c;
    c = document.createElement("div");
    c.className = "board-cell";
    c.dataset.address = address;
    for (const part of ["address", "train", "offer", "preview"]) {
      const s = document.createElement("span");
      s.className = part;
      c.append(s);
    }
    c.querySelector(".address").textContent = address;
    const box = lineBox(address);
    const after = [...box.children].find((o) => o.dataset.address > address);
    box.insertBefore(c, after || null);
    cells.set(address, c);
    return c;
  }

  function show(p, highlight) {
    const c = cell(p.address);
    c.querySelector(".train").textContent = trim(p.train);
    c.querySelector(".offer").textContent = trim(p.offer) ? "offer " + trim(p.offer) : "";
    c.querySelector(".preview").textContent = trim(p.preview) ? "preview " + trim(p.preview) : "";
    c.dataset.train = trim(p.train);
    c.title = p.changed ? "last change " + timeText(p.changed) + ", type " + typeText(p.type) + ", by " + sender(p.by) +
                          (p.stale ? " (from before the restart)" : "")
                        : "not changed since it was named";
    c.classList.toggle("stale", !!p.stale);
    if (highlight) {
      c.classList.add("changed");
      clearTimeout(c.fade);
      c.fade = setTimeout(() => c.classList.remove("changed"), HighlightMs);
    }
  }

  async function load() {
    try {
      const r = await fetch("/api/board", { cache: "no-store" });
      if (!r.ok) throw new Error("HTTP " + r.status);
      const board = await r.json();
      for (const p of board.positions) show(p, false);
      $("board-count").textContent = cells.size + " positions";
    } catch (e) {
      $("board-count").textContent = "board not loaded: " + e.message;
    }
  }

  function changes(m) {
    if (m.reload) { load(); return; }
    for (const p of m.changes) show(p, true);
    $("board-count").textContent = cells.size + " positions";
  }

  async function search(number) {
    const list = $("board-history");
    list.replaceChildren();
    const state = $("board-found");
    for (const c of cells.values()) c.classList.remove("found");
    if (!number) { state.textContent = ""; return; }
    const onBoard = [...cells.values()].filter((c) =>
      [c.dataset.train, trim(c.querySelector(".offer").textContent).replace(/^offer /, ""),
       trim(c.querySelector(".preview").textContent).replace(/^preview /, "")].includes(number));
    for (const c of onBoard) c.classList.add("found");
    state.textContent = onBoard.length ? number + " on " + onBoard.map((c) => c.dataset.address).join(", ")
                                       : number + " is not on the board";
    try {
      const r = await fetch("/api/trains/" + encodeURIComponent(number) + "?limit=500", { cache: "no-store" });
      const body = await r.json();
      if (!r.ok) throw new Error(body.error || "HTTP " + r.status);
      if (!body.telegrams.length) {
        const li = document.createElement("li");
        li.textContent = "no telegrams of " + number;
        list.append(li);
      }
      for (const t of body.telegrams) {
        const li = document.createElement("li");
        for (const [cls, text] of [["time", timeText(t.time)], ["position", t.address], ["type", typeText(t.type)],
                                   ["sender", t.sender + (t.short_name ? " " + t.short_name : "") +
                                              (t.long_name ? " (" + t.long_name + ")" : "")]]) {
          const s = document.createElement("span");
          s.className = cls;
          s.textContent = text;
          li.append(s);
        }
        list.append(li);
      }
    } catch (e) {
      const li = document.createElement("li");
      li.className = "error";
      li.textContent = "history not loaded: " + e.message;
      list.append(li);
    }
  }

  document.addEventListener("live-open", load);
  document.addEventListener("live-message", (e) => { if (e.detail.type === "board") changes(e.detail); });
  $("board-form").addEventListener("submit", (e) => {
    e.preventDefault();
    search(trim($("board-search").value).toUpperCase());
  });
})();
