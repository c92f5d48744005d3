// The status line and the empty-stage notice that both viewers show.
const $ = (id) => document.getElementById(id);

export function setStatus(text, { error = false, state } = {}) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', error);
  if (state) $('stage').dataset.status = state;
}

export function showEmpty(title, text) {
  const empty = $('empty');
  empty.hidden = false;
  empty.replaceChildren();
  const strong = document.createElement('strong');
  strong.textContent = title;
  const span = document.createElement('span');
  span.textContent = text;
  empty.append(strong, span);
}
