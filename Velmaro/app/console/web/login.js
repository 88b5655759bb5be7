// SPDX-License-Identifier: GPL-3.0-or-later
// The login: the token goes once as a bearer token; the console answers with
// a session cookie (HttpOnly, SameSite=Strict) and the page opens.
"use strict";
(function () {
  const state = document.getElementById("state");
  document.getElementById("login").addEventListener("submit", (e) => {
    e.preventDefault();
    const token = document.getElementById("token").value;
    fetch("/login/session", { headers: { Authorization: "Bearer " + token }, credentials: "same-origin" })
      .then((r) => {
        if (r.ok) location.replace("/");
        else state.textContent = "wrong token";
      })
      .catch(() => { state.textContent = "no answer"; });
  });
})();
