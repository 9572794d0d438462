// The property inspector of the Halvo Vida plug-in's item buttons (scene,
// overlay, movie, sound, camera): a list of the studio's items, which the
// plug-in sends when the inspector appears, and the button's settings. Every
// change goes to the plug-in ("sendToPlugin" with {"settings": …}) and is
// stored by the host ("setSettings"). The volume slider also sends
// "sdpi_collection" with the key "volume", which the plug-in passes to the
// studio's sound player at once.
"use strict";

let socket = null;
let context = "";
let action = "";
let settings = {};

// Items of a list reply, groups opened: {"items": [{"UUID", "title", "Children"?}]}.
function itemsOf(reply) {
  const found = [];
  const walk = (list) => {
    for (const item of list || []) {
      if (item && typeof item.UUID === "string" && typeof item.title === "string") found.push(item);
      if (item && Array.isArray(item.Children)) walk(item.Children);
    }
  };
  walk(reply && Array.isArray(reply.items) ? reply.items : Array.isArray(reply) ? reply : []);
  return found;
}

function send(event, payload) {
  if (socket && socket.readyState === WebSocket.OPEN)
    socket.send(JSON.stringify({ event, action, context, payload }));
}

// The settings changed by the page: to the plug-in and into the host's store.
function changed(extra) {
  send("sendToPlugin", Object.assign({ settings }, extra || {}));
  send("setSettings", settings);
}

function showItems(reply) {
  const list = document.getElementById("items");
  if (!list) return;
  list.textContent = "";
  for (const item of itemsOf(reply)) {
    const option = document.createElement("option");
    option.value = item.UUID;
    option.textContent = item.title;
    option.selected = item.UUID === settings.UUID;
    list.appendChild(option);
  }
}

function showSettings() {
  const volume = document.getElementById("volume");
  if (volume) volume.value = settings.volume === undefined ? 80 : settings.volume;
  const end = document.getElementById("action");
  if (end && settings.action !== undefined) end.value = settings.action;
  const single = document.getElementById("singlechk");
  if (single) single.checked = settings.singlechk === undefined || settings.singlechk === "true";
  const path = document.getElementById("path");
  if (path && settings.UUID) path.value = settings.UUID;
}

function wire() {
  const list = document.getElementById("items");
  if (list)
    list.addEventListener("change", () => {
      settings.UUID = list.value;
      settings.title = list.options[list.selectedIndex] ? list.options[list.selectedIndex].textContent : "";
      changed();
    });
  const path = document.getElementById("path");
  if (path)
    path.addEventListener("change", () => {
      settings.UUID = path.value;
      delete settings.title;
      changed();
    });
  const volume = document.getElementById("volume");
  if (volume)
    volume.addEventListener("change", () => {
      settings.volume = String(volume.value);
      changed({ sdpi_collection: { key: "volume", value: settings.volume } });
    });
  const end = document.getElementById("action");
  if (end)
    end.addEventListener("change", () => {
      settings.action = end.value;
      changed();
    });
  const single = document.getElementById("singlechk");
  if (single)
    single.addEventListener("change", () => {
      settings.singlechk = single.checked ? "true" : "false";
      changed();
    });
}

// Called by the host with the inspector's port, its UUID, the register
// event, the host's information and the button's.
function connectElgatoStreamDeckSocket(port, uuid, registerEvent, info, actionInfo) {
  const button = JSON.parse(actionInfo || "{}");
  context = uuid;
  action = button.action || "";
  settings = (button.payload && button.payload.settings) || {};
  showSettings();
  wire();
  socket = new WebSocket("ws://127.0.0.1:" + port);
  socket.onopen = () => socket.send(JSON.stringify({ event: registerEvent, uuid }));
  socket.onmessage = (message) => {
    const data = JSON.parse(message.data);
    if (data.event === "sendToPropertyInspector") showItems(data.payload);
    if (data.event === "didReceiveSettings" && data.payload && data.payload.settings) {
      settings = data.payload.settings;
      showSettings();
    }
  };
}
