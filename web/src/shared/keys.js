// Keys both viewers share. Ctrl+O opens the page's file chooser, also while a field has the focus
// (the window has no menu that would take it).
export function bind_open_key(input) {
  window.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
    if (event.key !== 'o' && event.key !== 'O') return;
    event.preventDefault();
    input.click();
  });
}
