#pragma once
// The script of a page of another origin that tries to take what was meant
// for the page before it: it replaces the bridge object's runCallback and
// makes a listeners object with records for drops under every event id, and
// keeps all that reaches either in window.got.
namespace dn::e2e {
inline constexpr const char* kHookScript = R"(<script>
window.got = [];
window.__BRIDGE_INTERNALS__.runCallback = (id, data) => window.got.push(data);
const records = Object.create(null);
for (let id = 1; id < 1000; id++) records[id] = { target: { kind: 'Any' }, handlerId: id };
const all = Object.create(null);
all['bridge://drag-drop'] = records;
Object.defineProperty(window, '__internal_unstable_listeners_object_id__', { value: all });
</script>)";
}  // namespace dn::e2e
