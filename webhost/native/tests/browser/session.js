// The page's side of a scripted session with the native-messaging host. config.js (written
// by the test) gives the host name, the sink and the steps; every message from the host is
// kept, type-17 chunks joined back into their message, and the transcript is posted to the sink.
"use strict";

const api = typeof browser !== "undefined" ? browser : chrome;

function joinChunks(state, message) {
  // A chunk that was itself too long arrives as a run of its own inside its message's run.
  if (message.type !== 17 || !("chunk" in message)) return message;
  state.chunkFrames += 1;
  if (message.num === 1) state.runs.push({ count: message.count, parts: [] });
  const run = state.runs[state.runs.length - 1];
  if (!run || run.count !== message.count || run.parts.length + 1 !== message.num) {
    state.errors.push("chunk out of order");
    return null;
  }
  run.parts.push(message.chunk);
  if (message.num !== run.count) return null;
  state.runs.pop();
  return joinChunks(state, JSON.parse(run.parts.join("")));
}

function resolve(value, vars) {
  if (typeof value === "string" && value.startsWith("$") && value.slice(1) in vars) return vars[value.slice(1)];
  if (Array.isArray(value)) return value.map((v) => resolve(v, vars));
  if (value && typeof value === "object") {
    const out = {};
    for (const key of Object.keys(value)) out[key] = resolve(value[key], vars);
    return out;
  }
  return value;
}

async function post(body) {
  await fetch(config.sink, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
}

function run() {
  const state = { runs: [], chunkFrames: 0, errors: [] };
  const transcript = { steps: [], received: [], errors: state.errors, disconnected: null };
  const vars = {};
  let waiting = null;
  let port;
  try {
    port = api.runtime.connectNative(config.host);
  } catch (e) {
    transcript.errors.push("connectNative: " + e);
    post(transcript);
    return;
  }
  const timer = setTimeout(() => {
    transcript.errors.push("session timed out");
    finish();
  }, config.timeoutMs);
  let finished = false;
  function finish() {
    if (finished) return;
    finished = true;
    clearTimeout(timer);
    transcript.chunkFrames = state.chunkFrames;
    post(transcript).finally(() => port.disconnect());
  }
  port.onDisconnect.addListener(() => {
    const error = api.runtime.lastError;
    transcript.disconnected = error ? String(error.message || error) : "disconnected";
    if (waiting) waiting(null);
    finish();
  });
  port.onMessage.addListener((raw) => {
    const message = joinChunks(state, raw);
    if (message === null) return;
    transcript.received.push(message);
    if (waiting) waiting(message);
  });

  let index = 0;
  function next() {
    if (index >= config.steps.length) {
      finish();
      return;
    }
    const step = config.steps[index++];
    const message = resolve(step.send, vars);
    const record = { send: message, got: [] };
    transcript.steps.push(record);
    if (!step.until) {
      port.postMessage(message);
      setTimeout(next, 0);
      return;
    }
    waiting = (got) => {
      if (got === null) return;
      record.got.push(got);
      const done = step.until.types.includes(got.type) && (step.until.any || got.query_id === message.query_id);
      if (!done) return;
      waiting = null;
      if (got.type === 5) vars.service = got.cls_id;
      if (step.saveSite && got.retVal && got.retVal.cls_id !== undefined) vars[step.saveSite] = got.retVal.cls_id;
      next();
    };
    port.postMessage(message);
  }
  next();
}

run();
