// Drag regions: elements marked with data-bridge-drag-region move the window
// on a press and toggle maximisation on a double click.
document.addEventListener('mousedown', (e) => {
  const target = e.target;
  if (e.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-bridge-drag-region')) {
    return;
  }
  e.preventDefault();
  const cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
  window.__BRIDGE_INTERNALS__.invoke(cmd).catch(() => {});
});
