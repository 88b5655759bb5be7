// The live console: every text from the network goes in as textContent.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const MaxLogRows = 2000;
  const ChartSeconds = 300;
  let paused = false;
  let held = [];
  let filter = "";
  let clients = [];
  let previous = new Map();   // key -> {t, in, out}
  let rates = new Map();
  let sortKey = null, sortDir = 1;
  let lastIn = null, lastAt = 0;
  const perSecond = [];
  const utf8 = new TextDecoder("utf-8");

  function text(el, t) { el.textContent = t; }

  function showStatus(s) {
    text($("version"), s.version);
    text($("c-old"), s.clients.old);
    text($("c-new"), s.clients.new);
    text($("t-in"), s.telegrams_in);
    text($("d-out"), s.deliveries_out);
    text($("rate"), s.rate_in);
    text($("cuts"), s.slow_consumer_cuts);
    text($("uptime"), s.uptime_s);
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

  function drawChart() {
    const c = $("chart");
    const g = c.getContext("2d");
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
    g.fillText(Math.round(max) + "/s", 4, 12);
  }

  function keyOf(c) { return c.address + ":" + c.port; }

  function showClients(list) {
    const now = Date.now();
    const next = new Map();
    for (const c of list) {
      const k = keyOf(c);
      const p = previous.get(k);
      if (p && now - p.t >= 500) {
        rates.set(k, { in: (c.telegrams_in - p.in) * 1000 / (now - p.t),
                       out: (c.telegrams_out - p.out) * 1000 / (now - p.t) });
        next.set(k, { t: now, in: c.telegrams_in, out: c.telegrams_out });
      } else {
        next.set(k, p || { t: now, in: c.telegrams_in, out: c.telegrams_out });
      }
      const r = rates.get(k) || { in: 0, out: 0 };
      c.rate_in = Math.round(r.in);
      c.rate_out = Math.round(r.out);
    }
    previous = next;
    clients = list;
    renderClients();
  }

  function renderClients() {
    const rows = clients.slice();
    if (sortKey) {
      rows.sort((a, b) => {
        const x = a[sortKey], y = b[sortKey];
        return (x < y ? -1 : x > y ? 1 : 0) * sortDir;
      });
    }
    const body = $("client-rows");
    const keys = ["address", "port", "format", "short_name", "long_name", "connected_since", "line_end",
                  "telegrams_in", "telegrams_out", "rate_in", "rate_out", "bytes_in", "bytes_out", "queued_bytes"];
    const out = document.createDocumentFragment();
    for (const c of rows) {
      const tr = document.createElement("tr");
      for (const k of keys) {
        const td = document.createElement("td");
        td.textContent = String(c[k]);
        tr.appendChild(td);
      }
      out.appendChild(tr);
    }
    body.replaceChildren(out);
  }

  function addLogRow(el) {
    const log = $("log");
    const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
    log.appendChild(el);
    while (log.childElementCount > MaxLogRows) log.firstElementChild.remove();
    if (atEnd) log.scrollTop = log.scrollHeight;
  }

  function showLines(lines) {
    const frag = document.createDocumentFragment();
    for (const l of lines) {
      if (filter && !l.text.includes(filter)) continue;
      const d = document.createElement("div");
      d.textContent = l.time.substring(11, 23) + "  " + l.text;
      frag.appendChild(d);
    }
    if (frag.childNodes.length) addLogRow(frag);
  }

  function showSkipped(n) {
    const d = document.createElement("div");
    d.className = "skipped";
    d.textContent = "(" + n + " lines skipped)";
    addLogRow(d);
  }

  function message(m) {
    if (m.type === "status") showStatus(m);
    else if (m.type === "clients") showClients(m.clients);
    else if (m.type === "log") {
      if (paused) {
        held.push(...m.lines);
        if (held.length > 10000) held = held.slice(held.length - 10000);
      } else showLines(m.lines);
    } else if (m.type === "skipped") showSkipped(m.count);
    else document.dispatchEvent(new CustomEvent("live-message", { detail: m }));  // other views (board.js)
  }

  function connect() {
    const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/api/live");
    ws.binaryType = "arraybuffer";
    ws.onopen = () => { text($("conn"), "live"); document.dispatchEvent(new Event("live-open")); };
    ws.onclose = () => { text($("conn"), "disconnected, retrying"); setTimeout(connect, 2000); };
    ws.onmessage = (e) => {
      const data = JSON.parse(typeof e.data === "string" ? e.data : utf8.decode(e.data));
      for (const m of Array.isArray(data) ? data : [data]) message(m);
    };
  }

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
  $("filter").addEventListener("input", (e) => { filter = e.target.value; });
  for (const th of document.querySelectorAll("#clients th")) {
    th.addEventListener("click", () => {
      const k = th.dataset.key;
      sortDir = sortKey === k ? -sortDir : 1;
      sortKey = k;
      for (const o of document.querySelectorAll("#clients th")) o.className = "";
      th.className = sortDir > 0 ? "asc" : "desc";
      renderClients();
    });
  }
  connect();
})();
