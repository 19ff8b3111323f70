// Runs the pages' bridge script under a tiny stand-in of a browser page and
// prints, as JSON, every text it handed to the native channel.
// Usage: node bridge_script_harness.js <script file> <scenario>
"use strict";
const fs = require("fs");
const [scriptFile, scenario] = process.argv.slice(2);

function element(tagName, attributes) {
  const listeners = {};
  return {
    tagName,
    hasAttribute: (name) => Object.prototype.hasOwnProperty.call(attributes, name),
    getAttribute: (name) => (name in attributes ? attributes[name] : null),
    addEventListener: (type, fn) => { listeners[type] = fn; },
    fire: (type) => listeners[type]({ preventDefault() {} }),
  };
}

const channel = [];
const bodyAttributes = { "data-url-cur": "", "data-footer": "2:1,3:2,4:1", "data-bgm": "bgm_main" };
const buy = element("BUTTON", { "data-command": "purchase", "data-arg1": "100_gold_coins", "data-arg2": "pay_1",
                                "data-arg3": "payment%2Fna_purchase_finish.php" });
const se = element("BUTTON", { "data-command": "se" });
const form = element("FORM", { "data-command": "form_li", "data-fields": "mail password" });
const values = { mail: "a@mirlo.test", password: "pw" };
form.elements = { namedItem: (name) => (name in values ? { value: values[name] } : null) };

global.window = global;
global.location = { pathname: "/tq_mirlo/index.php", search: "?opensocial_viewer_id=d 1&un=Ana" };
global.document = {
  readyState: "complete",
  body: element("BODY", bodyAttributes),
  querySelectorAll: () => [buy, se, form],
  getElementById: () => null,
};
if (scenario !== "no-channel") window.mirloNativeChannel = (text) => { channel.push(text); return true; };
const logged = [];
global.console = { log: (text) => logged.push(text) };

eval(fs.readFileSync(scriptFile, "utf8"));

buy.fire("click");
se.fire("click");
if (scenario === "separator") values.password = "a_|||_b";
form.fire("submit");
process.stdout.write(JSON.stringify({ channel, sent: window.mirlo.sent, logged }));
