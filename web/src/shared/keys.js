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

// The Print button and Ctrl+P print the page through the system's print dialog; the print style
// sheet leaves only the stage, on white paper.
export function bind_print(button) {
  button.addEventListener('click', () => window.print());
  window.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
    if (event.key !== 'p' && event.key !== 'P') return;
    event.preventDefault();
    window.print();
  });
}
