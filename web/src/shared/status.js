// The status line, the empty-stage notice and the dropping of files that both viewers share.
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

// A file dropped on the stage is opened like one chosen in the page.
export function openDroppedFiles(stage, open) {
  stage.addEventListener('dragover', (event) => {
    event.preventDefault();
    stage.classList.add('dragging');
  });
  stage.addEventListener('dragleave', () => stage.classList.remove('dragging'));
  stage.addEventListener('drop', (event) => {
    event.preventDefault();
    stage.classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    if (file) open(file);
    else setStatus('Only a file can be dropped here: drop a drawing or model file from a folder.', { error: true });
  });
}
