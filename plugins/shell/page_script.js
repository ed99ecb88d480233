// Links that open in a new window go to the system opener.
function openLinks() {
  const body = document.querySelector('body');
  if (!body) return;
  body.addEventListener('click', (e) => {
    for (let node = e.target; node; node = node.parentElement) {
      if (typeof node.matches !== 'function' || !node.matches('a')) continue;
      const url = node.href;
      if (
        typeof url === 'string' &&
        url !== '' &&
        ['http://', 'https://', 'mailto:', 'tel:'].some((prefix) => url.startsWith(prefix)) &&
        node.target === '_blank'
      ) {
        window.__BRIDGE_INTERNALS__.invoke('plugin:shell|open', { path: url });
        e.preventDefault();
      }
      break;
    }
  });
}
if (document.readyState === 'complete' || document.readyState === 'interactive') {
  openLinks();
} else {
  window.addEventListener('DOMContentLoaded', openLinks, true);
}
