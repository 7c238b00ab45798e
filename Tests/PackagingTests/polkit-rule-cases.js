// Evaluates the shipped polkit rule the way polkitd calls it, for a table
// of requests: only starting, stopping or restarting the helper's own unit,
// from an active local session, is answered (auth_admin_keep); everything
// else is left to the other rules and the actions' defaults.
//
//   node polkit-rule-cases.js RULES-FILE
const fs = require("fs");
const rules = [];
const polkit = {
    Result: { NO: "no", YES: "yes", AUTH_ADMIN: "auth_admin", AUTH_ADMIN_KEEP: "auth_admin_keep",
              AUTH_SELF: "auth_self", AUTH_SELF_KEEP: "auth_self_keep", NOT_HANDLED: null },
    addRule: (rule) => rules.push(rule),
    addAdminRule: () => {},
    log: () => {},
};
new Function("polkit", fs.readFileSync(process.argv[2], "utf8"))(polkit);

const unit = "app.tavrix.helper.service";
const manage = "org.freedesktop.systemd1.manage-units";
const cases = [
    // action, unit, verb, local, active, expected
    [manage, unit, "start", true, true, "auth_admin_keep"],
    [manage, unit, "stop", true, true, "auth_admin_keep"],
    [manage, unit, "restart", true, true, "auth_admin_keep"],
    [manage, unit, "start", false, true, null],
    [manage, unit, "start", true, false, null],
    [manage, unit, "kill", true, true, null],
    [manage, unit, "reset-failed", true, true, null],
    [manage, "ssh.service", "start", true, true, null],
    [manage, "dbus-" + unit, "start", true, true, null],
    [manage, undefined, undefined, true, true, null],
    ["org.freedesktop.systemd1.manage-unit-files", undefined, undefined, true, true, null],
    ["org.freedesktop.systemd1.reload-daemon", undefined, undefined, true, true, null],
    ["org.freedesktop.login1.reboot", undefined, undefined, true, true, null],
];
let failures = 0;
for (const [id, unitName, verb, local, active, expected] of cases) {
    const details = { unit: unitName, verb: verb };
    const action = { id: id, lookup: (key) => details[key] };
    const subject = { local: local, active: active, user: "someone", isInGroup: () => false };
    let answer = null;
    for (const rule of rules) {
        const result = rule(action, subject);
        if (result !== null && result !== undefined) { answer = result; break; }
    }
    if (answer !== expected) {
        console.log(`FAIL: ${id} unit=${unitName} verb=${verb} local=${local} active=${active}: ` +
                    `${answer} instead of ${expected}`);
        failures++;
    }
}
process.exit(failures === 0 ? 0 : 1);
