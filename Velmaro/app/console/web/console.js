// SPDX-License-Identifier: GPL-3.0-or-later
// The live console: every text from the network goes in as textContent.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const MaxLogRows = 2000;
  const ChartSeconds = 300;
  const PageRows = 100;
  // The hub sends a status every second: past this without a message it is not reachable.
  const StaleMs = 1500;
  const SearchPage = 200;
  let paused = false;
  let held = [];
  let filter = "";
  let lastIn = null, lastAt = 0;
  let perSecond = [];
  let page = 0;
  let socket = null;
  let opened = false;
  let lastMessageAt = 0;
  let full = null;            // the text telling that the console is full, while it is
  let search = null;          // {q, next}
  const numbers = new Intl.NumberFormat("en-US");

  function text(el, t) { el.textContent = t; }
  function num(n) { return typeof n === "number" ? numbers.format(n) : String(n); }

  function duration(s) {
    s = Math.max(0, Math.floor(s));
    const d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60);
    if (d) return d + " d " + h + " h " + m + " min";
    if (h) return h + " h " + m + " min";
    if (m) return m + " min " + (s % 60) + " s";
    return (s % 60) + " s";
  }

  function showStatus(s) {
    text($("version"), s.version);
    text($("c-old"), num(s.clients.old));
    text($("c-new"), num(s.clients.new));
    text($("t-in"), num(s.telegrams_in));
    text($("d-out"), num(s.deliveries_out));
    text($("rate"), num(s.rate_in));
    text($("cuts"), num(s.slow_consumer_cuts));
    text($("uptime"), duration(s.uptime_s));
    const w = $("watch");
    if (s.watch.hubs > 1) {
      w.className = "watch red";
      text(w, "second hub: " + s.watch.addresses.join(", "));
    } else if (s.watch.hubs === 1) {
      w.className = "watch lime";
      text(w, "this hub alone");
    } else {
      w.className = "watch none";
      text(w, "watch: no reply");
    }
    const now = Date.now();
    if (lastIn !== null && now > lastAt) {
      perSecond.push(Math.max(0, (s.telegrams_in - lastIn) * 1000 / (now - lastAt)));
      while (perSecond.length > ChartSeconds) perSecond.shift();
      drawChart();
    }
    lastIn = s.telegrams_in;
    lastAt = now;
  }

  function showHistory(h) {
    perSecond = h.rates.slice(-ChartSeconds);
    drawChart();
  }

  // Drawn at the size it is shown, so the scale stays readable on a phone; the
  // size comes from a ResizeObserver, so that drawing never waits for a layout.
  let chartWidth = 0;
  function drawChart() {
    const c = $("chart");
    const g = c.getContext("2d");
    c.dataset.samples = String(perSecond.length);
    if (chartWidth && c.width !== chartWidth) c.width = chartWidth;
    g.clearRect(0, 0, c.width, c.height);
    const max = Math.max(1, ...perSecond);
    g.strokeStyle = "#06c";
    g.beginPath();
    perSecond.forEach((v, i) => {
      const x = c.width - (perSecond.length - 1 - i) * c.width / ChartSeconds;
      const y = c.height - 14 - v / max * (c.height - 20);
      if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
    });
    g.stroke();
    g.fillStyle = "#333";
    g.fillText(num(Math.round(max)) + "/s", 4, 12);
  }

  function keyOf(c) { return c.address + ":" + c.port; }

  const ClientKeys = ["address", "port", "format", "short_name", "long_name", "connected_since", "connected_for",
                      "idle_s", "line_end", "telegrams_in", "telegrams_out", "rate_in", "rate_out", "bytes_in", "bytes_out",
                      "queued_bytes"];
  const Numeric = new Set(["telegrams_in", "telegrams_out", "rate_in", "rate_out", "bytes_in", "bytes_out",
                           "queued_bytes"]);

  // The list of ten thousand clients comes once a second as megabytes of JSON:
  // a worker reads every message, keeps the list, its rates, search and order,
  // and hands the page only the hundred rows it shows.
  const view = { search: "", sortKey: null, sortDir: 1, page: 0 };
  let reader = null;

  function askPage() { reader.postMessage({ view: view }); }

  // One page of the list: the rows stay; only the texts that changed are
  // written, and only in the rows in sight: a row out of sight keeps what it
  // is to show until it comes into view.
  let rowSight = null;
  function fillRow(tr, c) {
    const cells = tr.cells_;
    ClientKeys.forEach((k, j) => {
      const t = k === "connected_for" || k === "idle_s" ? duration(c[k] || 0) : Numeric.has(k) ? num(c[k]) : String(c[k]);
      if (cells[j].text !== t) {
        cells[j].text = t;
        cells[j].td.textContent = t;
      }
    });
  }
  function showClientPage(m) {
    page = m.page;
    view.page = m.page;
    text($("page"), "page " + (m.page + 1) + " of " + m.pages + " (" + num(m.count) + " clients)");
    $("prev").disabled = m.page === 0;
    $("next").disabled = m.page >= m.pages - 1;
    if (!rowSight) {
      rowSight = new IntersectionObserver((entries) => {
        for (const e of entries) {
          const tr = e.target;
          tr.inSight_ = e.isIntersecting;
          if (tr.inSight_ && tr.waiting_) {
            fillRow(tr, tr.waiting_);
            tr.waiting_ = null;
          }
        }
      }, { rootMargin: "200px 0px" });
    }
    const body = $("client-rows");
    const shown = m.rows;
    while (body.rows.length < shown.length) {
      const tr = body.insertRow();
      tr.cells_ = [];
      for (const k of ClientKeys) {
        const td = tr.insertCell();
        if (Numeric.has(k)) td.className = "n";
        tr.cells_.push({ td: td, text: "" });
      }
      rowSight.observe(tr);
    }
    while (body.rows.length > shown.length) {
      rowSight.unobserve(body.rows[body.rows.length - 1]);
      body.deleteRow(-1);
    }
    shown.forEach((c, i) => {
      const tr = body.rows[i];
      if (tr.inSight_ === false) {
        tr.waiting_ = c;
      } else {
        tr.waiting_ = null;
        fillRow(tr, c);
      }
    });
  }

  // The worker's side: messages in, parsed; the client list kept here and answered a page at a time.
  function reading() {
    let list = [];
    let previous = new Map();   // key -> {t, in, out, since}
    let rates = new Map();
    let wanted = { search: "", sortKey: null, sortDir: 1, page: 0 };

    function take(next) {
      const now = Date.now(), seen = new Map();
      for (const c of next) {
        const k = keyOf(c);
        const p = previous.get(k);
        if (p && now - p.t >= 500) {
          rates.set(k, { in: (c.telegrams_in - p.in) * 1000 / (now - p.t),
                         out: (c.telegrams_out - p.out) * 1000 / (now - p.t) });
          seen.set(k, { t: now, in: c.telegrams_in, out: c.telegrams_out, since: p.since });
        } else {
          seen.set(k, p || { t: now, in: c.telegrams_in, out: c.telegrams_out });
        }
        const r = rates.get(k) || { in: 0, out: 0 };
        c.rate_in = Math.round(r.in);
        c.rate_out = Math.round(r.out);
        const since = seen.get(k);
        if (since.since === undefined) since.since = Date.parse(c.connected_since);
        c.connected_for = (now - since.since) / 1000;
      }
      for (const k of rates.keys()) if (!seen.has(k)) rates.delete(k);
      previous = seen;
      list = next;
    }

    function pageOf() {
      let rows = list;
      const q = wanted.search;
      if (q) {
        rows = rows.filter((c) => (keyOf(c) + " " + c.short_name + " " + c.long_name + " " + c.format)
          .toLowerCase().includes(q));
      } else rows = rows.slice();
      const key = wanted.sortKey, dir = wanted.sortDir;
      if (key) {
        rows.sort((a, b) => {
          const x = a[key], y = b[key];
          return (x < y ? -1 : x > y ? 1 : 0) * dir;
        });
      }
      const pages = Math.max(1, Math.ceil(rows.length / PageRows));
      const at = Math.max(0, Math.min(wanted.page, pages - 1));
      return { type: "client page", rows: rows.slice(at * PageRows, (at + 1) * PageRows), count: rows.length,
               page: at, pages: pages };
    }

    const decoder = new TextDecoder("utf-8");
    self.onmessage = (e) => {
      if (e.data.view) {
        wanted = e.data.view;
        self.postMessage([pageOf()]);
        return;
      }
      const d = e.data.data;
      const data = JSON.parse(typeof d === "string" ? d : decoder.decode(d));
      const out = [];
      for (const m of Array.isArray(data) ? data : [data]) {
        if (m.type === "clients") {
          take(m.clients);
          out.push(pageOf());
        } else out.push(m);
      }
      self.postMessage(out);
    };
  }

  function matches(t) { return !filter || t.toLowerCase().includes(filter); }

  // New lines go in once a frame; whether the log is scrolled to its end is
  // kept from its scroll events, so that no append waits for a layout.
  let logAtEnd = true;
  let pendingLog = null;
  function addLogRow(el) {
    if (!pendingLog) {
      pendingLog = document.createDocumentFragment();
      requestAnimationFrame(flushLog);
    }
    pendingLog.appendChild(el);
    while (pendingLog.childElementCount > MaxLogRows) pendingLog.firstElementChild.remove();
  }

  function flushLog() {
    const rows = pendingLog;
    if (!rows) return;
    pendingLog = null;
    const log = $("log");
    log.appendChild(rows);
    for (let n = log.childElementCount - MaxLogRows; n > 0; n--) log.firstElementChild.remove();
    if (logAtEnd) log.scrollTop = log.scrollHeight;
  }

  function lineRow(l) {
    const d = document.createElement("div");
    d.textContent = l.time.substring(11, 23) + "  " + l.text;
    return d;
  }

  function showLines(lines) {
    const frag = document.createDocumentFragment();
    for (const l of lines) {
      const d = lineRow(l);
      d.hidden = !matches(l.text);
      frag.appendChild(d);
    }
    if (frag.childNodes.length) addLogRow(frag);
  }

  // The filter holds for the lines shown already too.
  function applyFilter() {
    flushLog();
    for (const d of $("log").children) {
      if (d.className !== "skipped") d.hidden = !matches(d.textContent.substring(14));
    }
    const log = $("log");
    log.scrollTop = log.scrollHeight;
  }

  function showSkipped(n) {
    const d = document.createElement("div");
    d.className = "skipped";
    d.textContent = "(" + num(n) + " lines skipped)";
    addLogRow(d);
  }

  function showAlarms(list) {
    const active = list.filter((a) => a.active);
    const box = $("alarms");
    box.hidden = active.length === 0;
    const out = document.createDocumentFragment();
    for (const a of active) {
      const d = document.createElement("div");
      d.textContent = "Alarm: " + a.text;
      d.dataset.kind = a.kind;
      out.appendChild(d);
    }
    box.replaceChildren(out);
  }

  function message(m) {
    if (m.type === "status") showStatus(m);
    else if (m.type === "client page") showClientPage(m);
    else if (m.type === "history") showHistory(m.rates);
    else if (m.type === "alarms") showAlarms(m.alarms);
    else if (m.type === "log") {
      if (paused) {
        held.push(...m.lines);
        if (held.length > 10000) held = held.slice(held.length - 10000);
      } else showLines(m.lines);
    } else if (m.type === "skipped") showSkipped(m.count);
    else document.dispatchEvent(new CustomEvent("live-message", { detail: m }));  // other views (board.js)
    return true;
  }

  // Whether the page may be believed: a banner says how long the hub has been silent.
  function checkStale() {
    const banner = $("stale");
    let say = null;
    if (full) say = full;
    else if (lastMessageAt === 0) {
      if (socket && socket.readyState !== WebSocket.OPEN && performance.now() > StaleMs) say = "Cannot reach the hub.";
    } else {
      const since = Date.now() - lastMessageAt;
      if (since > StaleMs || !opened) {
        say = "Hub not reachable: no message for " + duration(since / 1000) + " (last at " +
              new Date(lastMessageAt).toLocaleTimeString() + "). What this page shows is out of date.";
      }
    }
    document.body.classList.toggle("stale", say !== null);
    banner.hidden = say === null;
    if (say !== null) text(banner, say);
  }

  // Refused without a word: the status tells whether the console is full.
  function whyRefused() {
    fetch("/api/status", { cache: "no-store" }).then((r) => r.ok ? r.json() : null).then((s) => {
      if (s && s.max_browsers && s.browsers >= s.max_browsers) {
        full = "This console is full: " + num(s.browsers) + " browsers are watching it already, the most it serves. " +
               "This page tries again every few seconds; close another console page to make room.";
        showStatus(s);
      }
      checkStale();
    }).catch(() => checkStale());
  }

  // Messages are shown a frame at a time: light ones together, within a few
  // milliseconds, a heavy one (a page of the client list, the status with
  // its chart) in a frame of its own, so that no frame takes on the work of
  // the whole second. A hidden page draws no frames: it takes them at once.
  const queue = [];
  const FrameBudgetMs = 6;
  const Heavy = new Set(["client page", "status"]);
  function later(m) {
    queue.push(m);
    if (queue.length === 1) nextFrame();
  }
  function nextFrame() {
    if (document.hidden) setTimeout(drain, 0);
    else requestAnimationFrame(drain);
  }
  function drain() {
    const start = performance.now();
    while (queue.length) {
      const m = queue.shift();
      message(m);
      if (Heavy.has(m.type) || performance.now() - start > FrameBudgetMs) break;
    }
    if (queue.length) nextFrame();
  }

  function connect() {
    const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/api/live");
    socket = ws;
    ws.binaryType = "arraybuffer";
    ws.onopen = () => {
      opened = true;
      full = null;
      text($("conn"), "live");
      showClosed();
      document.dispatchEvent(new Event("live-open"));  // other views (board.js)
    };
    ws.onclose = () => {
      const wasOpen = opened;
      opened = false;
      text($("conn"), "disconnected, retrying");
      if (!wasOpen) whyRefused();
      checkStale();
      setTimeout(connect, 2000);
    };
    ws.onmessage = (e) => {
      lastMessageAt = Date.now();
      reader.postMessage({ data: e.data }, e.data instanceof ArrayBuffer ? [e.data] : []);
      checkStale();
    };
  }

  const ClosedRows = 50;
  const Reasons = {
    closed_by_client: () => "closed by the client",
    reset: () => "reset by the client",
    error: () => "socket error",
    slow_consumer: (c) => "cut as a slow consumer at " + num(c.cut_at_bytes) + " bytes",
    spare_stepped_back: () => "ended: this hub stepped back as a spare",
    hub_stopping: () => "hub stopping",
    unknown: () => "unknown",
  };

  // The newest closed connections, asked for now and then while the hub answers.
  function showClosed() {
    if (!opened) return;
    fetch("/api/connections?state=closed&limit=" + ClosedRows, { cache: "no-store" }).then((r) => r.json()).then((j) => {
      text($("closed-count"), "(" + num(j.total) + " in all, the newest " + num(j.connections.length) + " shown)");
      const out = document.createDocumentFragment();
      for (const c of j.connections) {
        const tr = document.createElement("tr");
        const why = (Reasons[c.reason] || (() => String(c.reason)))(c);
        for (const v of [c.address, c.port, c.format, c.short_name, c.long_name, c.connected.substring(0, 23),
                         c.closed.substring(0, 23), duration(c.duration_s), num(c.telegrams_in),
                         num(c.telegrams_out), num(c.bytes_in), num(c.bytes_out), why]) {
          const td = document.createElement("td");
          td.textContent = String(v);
          tr.appendChild(td);
        }
        out.appendChild(tr);
      }
      $("closed-rows").replaceChildren(out);
    }).catch(() => {});
  }

  function searchQuery() { return "/api/log?q=" + encodeURIComponent(search.q) + "&limit=" + SearchPage; }

  function searchMore() {
    fetch(searchQuery() + "&after=" + search.next, { cache: "no-store" }).then((r) => r.json()).then((j) => {
      const frag = document.createDocumentFragment();
      for (const l of j.lines) frag.appendChild(lineRow(l));
      $("result-lines").appendChild(frag);
      search.count += j.lines.length;
      search.done = j.lines.length < SearchPage;
      search.next = j.next;
      text($("results-title"), num(search.count) + " lines in the hub's log hold \u201c" + search.q + "\u201d" +
           (search.done ? "" : " (more to come)"));
      $("more").disabled = search.done;
    });
  }

  if (typeof document === "undefined") {
    reading();
    return;
  }
  // A frame asked for before the page was hidden comes only once it shows again.
  document.addEventListener("visibilitychange", () => { if (document.hidden && queue.length) setTimeout(drain, 0); });
  reader = new Worker("/console.js");
  reader.onmessage = (e) => { for (const m of e.data) later(m); };

  $("search").addEventListener("click", () => {
    const q = $("filter").value;
    if (!q) return;
    search = { q: q, next: 0, count: 0, done: false };
    $("result-lines").replaceChildren();
    $("results").hidden = false;
    searchMore();
  });
  $("more").addEventListener("click", () => { if (search && !search.done) searchMore(); });
  $("close-results").addEventListener("click", () => { $("results").hidden = true; search = null; });
  $("pause").addEventListener("click", () => {
    paused = true;
    $("pause").disabled = true;
    $("resume").disabled = false;
    text($("logstate"), "paused");
  });
  $("resume").addEventListener("click", () => {
    paused = false;
    $("pause").disabled = false;
    $("resume").disabled = true;
    text($("logstate"), "");
    const h = held;
    held = [];
    showLines(h);
  });
  // Only a scroll the operator makes moves the log away from its end: the log's
  // own scrolling to its end is not measured again (that would wait for a layout).
  let operatorScrolls = false;
  for (const type of ["wheel", "touchstart", "pointerdown", "keydown"])
    $("log").addEventListener(type, () => { operatorScrolls = true; }, { passive: true });
  $("log").addEventListener("scroll", () => {
    if (!operatorScrolls) return;
    const log = $("log");
    logAtEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
    operatorScrolls = !logAtEnd;  // back at the end: followed as before
  }, { passive: true });
  new ResizeObserver((entries) => {
    for (const e of entries) chartWidth = Math.round(e.contentBoxSize ? e.contentBoxSize[0].inlineSize : e.contentRect.width);
    drawChart();
  }).observe($("chart"));
  $("filter").addEventListener("input", (e) => { filter = e.target.value.toLowerCase(); applyFilter(); });
  $("client-search").addEventListener("input", (e) => {
    view.search = e.target.value.toLowerCase();
    view.page = 0;
    askPage();
  });
  $("prev").addEventListener("click", () => { view.page = Math.max(0, page - 1); askPage(); });
  $("next").addEventListener("click", () => { view.page = page + 1; askPage(); });
  for (const th of document.querySelectorAll("#clients th")) {
    th.addEventListener("click", () => {
      const k = th.dataset.key;
      view.sortDir = view.sortKey === k ? -view.sortDir : 1;
      view.sortKey = k;
      for (const o of document.querySelectorAll("#clients th")) o.className = "";
      th.className = view.sortDir > 0 ? "asc" : "desc";
      askPage();
    });
  }
  setInterval(checkStale, 250);
  setInterval(showClosed, 3000);
  connect();
})();
