// The assistant panel shared by the 2D and 3D viewers. It talks to the desktop's relay in the
// model service's own message format and shows the streamed answer as it arrives.
import { desktopFetch, readState } from './desktop.js';
import { relayErrorSentence, SETTINGS_LINK } from './relay_errors.js';
import { readEvents } from './sse.js';

const RELAY = '/__desktop/llm/v1/messages';
const MAX_TOKENS = 2048;
const MAX_SUMMARY_CHARACTERS = 8000;
const MAX_LIST_ITEMS = 200;

// The viewer tells what it has open through a function that returns a plain object (or null when
// nothing is open); the panel shows it as text, and sends it only when the user has seen it.
let summary_provider = null;
export function set_drawing_summary(provider) {
  summary_provider = provider;
}

const is_scalar = (value) => value === null || typeof value !== 'object';
const scalar_text = (value) => {
  if (typeof value === 'number') return Number.isInteger(value) ? String(value) : String(Number(value.toPrecision(6)));
  if (typeof value === 'boolean') return value ? 'yes' : 'no';
  return String(value ?? '');
};
const label_of = (key) => {
  const words = String(key).replace(/_/g, ' ').replace(/([a-z])([A-Z])/g, '$1 $2').toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
};

function summary_lines(key, value, depth, out) {
  const pad = '  '.repeat(depth);
  const head = key === null ? `${pad}- ` : `${pad}${label_of(key)}: `;
  if (is_scalar(value)) {
    out.push(head + scalar_text(value));
    return;
  }
  if (Array.isArray(value)) {
    const shown = value.slice(0, MAX_LIST_ITEMS);
    const more = value.length > shown.length ? [`${pad}  … and ${value.length - shown.length} more`] : [];
    if (value.length === 0) {
      out.push(`${head}none`);
    } else if (value.every((v) => typeof v === 'number') || (value.every(is_scalar) && shown.join(', ').length <= 100)) {
      out.push(head + shown.map(scalar_text).join(', ') + (more.length ? `, … and ${value.length - shown.length} more` : ''));
    } else {
      out.push(key === null ? head.trimEnd() : `${pad}${label_of(key)} (${value.length}):`);
      for (const item of shown) summary_lines(null, item, depth + 1, out);
      out.push(...more);
    }
    return;
  }
  // An object in a list reads as its name with its plain fields in brackets, then what it holds.
  const entries = Object.entries(value).filter(([, v]) => v !== undefined);
  if (key === null) {
    const name = entries.find(([k]) => k === 'name');
    const plain = entries.filter(([k, v]) => k !== 'name' && (is_scalar(v) || (Array.isArray(v) && v.every((x) => typeof x === 'number'))));
    const nested = entries.filter(([k, v]) => k !== 'name' && !plain.some(([p]) => p === k) && v !== null);
    const fields = plain.map(([k, v]) => `${label_of(k).toLowerCase()} ${Array.isArray(v) ? v.map(scalar_text).join(' × ') : scalar_text(v)}`);
    out.push(`${head}${name ? scalar_text(name[1]) : ''}${fields.length ? `${name ? ' ' : ''}(${fields.join(', ')})` : ''}`);
    for (const [k, v] of nested) summary_lines(k, v, depth + 1, out);
    return;
  }
  out.push(head.trimEnd());
  for (const [k, v] of entries) summary_lines(k, v, depth + 1, out);
}

// The summary as lines of text, cut at a size the conversation can carry.
export function summary_text(summary, limit = MAX_SUMMARY_CHARACTERS) {
  if (!summary || typeof summary !== 'object') return '';
  const out = [];
  for (const [key, value] of Object.entries(summary)) if (value !== undefined) summary_lines(key, value, 0, out);
  let text = '';
  for (const line of out) {
    if (text.length + line.length + 1 > limit) {
      text += `(The summary is cut short here at ${limit} characters.)\n`;
      break;
    }
    text += `${line}\n`;
  }
  return text.trimEnd();
}

function current_summary() {
  try {
    return summary_text(summary_provider?.());
  } catch {
    return '';
  }
}

// The settings hold an alias; each service names its models differently. A custom service speaks
// the same format as the first provider, and the desktop replaces the model when one is set.
const MODEL_NAMES = {
  anthropic: { sonnet: 'claude-sonnet-4-5', opus: 'claude-opus-4-5', haiku: 'claude-haiku-4-5' },
  deepseek: { sonnet: 'deepseek-chat', opus: 'deepseek-reasoner', haiku: 'deepseek-chat' },
};

export function modelFor(assistant) {
  const table = MODEL_NAMES[assistant?.provider] || MODEL_NAMES.anthropic;
  return table[assistant?.model] || table.sonnet;
}

// The desktop's own refusals come as short codes; the user gets a sentence and a way out.
export function explainError(status, error) {
  const message = error?.message || '';
  const own = relayErrorSentence(message);
  if (own) return own;
  if (status === 401 || status === 403 || error?.type === 'authentication_error' || error?.type === 'permission_error') {
    return {
      text: `The assistant service refused the API key${message ? ` (${message})` : ''}. Check the key in the assistant settings on the start page.`,
      link: SETTINGS_LINK,
    };
  }
  if (status === 429 || error?.type === 'rate_limit_error') {
    return { text: 'The assistant service is busy or the account has reached its limit. Wait a moment and send the message again.' };
  }
  if (error?.type === 'overloaded_error' || status === 529) {
    return { text: 'The assistant service is overloaded right now. Wait a moment and send the message again.' };
  }
  const detail = message ? `: ${message}` : '';
  return { text: `The assistant service answered with an error${status ? ` (${status})` : ''}${detail}.` };
}

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'class') node.className = value;
    else node.setAttribute(name, value);
  }
  node.append(...children);
  return node;
}

// describe() gives a short text about what the page shows, sent along as context.
export function createAssistantPanel({ toggle, host, describe }) {
  const log = element('div', { class: 'assistant-log', 'aria-live': 'polite' });
  const input = element('textarea', { rows: '3', placeholder: 'Ask about the drawing…', 'aria-label': 'Message' });
  const send = element('button', { type: 'submit', class: 'primary' }, 'Send');
  const stop = element('button', { type: 'button', class: 'stop' }, 'Stop');
  const clear = element('button', { type: 'button' }, 'New conversation');
  const close = element('button', { type: 'button', class: 'close', 'aria-label': 'Close the assistant' }, '×');
  const include = element('input', { type: 'checkbox', class: 'include-summary' });
  const includeLabel = element('label', { class: 'summary-choice' }, include, ' Include a summary of the open file');
  const preview = element('pre', { class: 'summary-preview', hidden: '', 'aria-label': 'The summary that will be sent' });
  const form = element('form', { class: 'assistant-form' }, includeLabel, preview, input,
    element('div', { class: 'row' }, clear, stop, send));
  const panel = element('aside', { class: 'assistant-panel', hidden: '' },
    element('header', {}, element('h2', {}, 'Assistant'), close), log, form);
  host.append(panel);
  stop.hidden = true;

  const history = [];
  let running = null;

  // What the preview shows is exactly what is sent.
  let shownSummary = '';
  const showSummary = () => {
    shownSummary = include.checked ? current_summary() : '';
    const nothing = include.checked && !shownSummary;
    if (nothing) include.checked = false;
    preview.textContent = nothing ? 'Nothing is open to summarise.' : shownSummary;
    preview.hidden = !shownSummary && !nothing;
  };
  include.addEventListener('change', showSummary);

  const show = (visible) => {
    panel.hidden = !visible;
    toggle.setAttribute('aria-pressed', String(visible));
    if (visible) input.focus();
  };
  toggle.addEventListener('click', () => show(panel.hidden));
  close.addEventListener('click', () => show(false));

  const addMessage = (role, text = '') => {
    const body = element('div', { class: 'text' }, text);
    const item = element('div', { class: `message ${role}`, 'data-role': role }, body);
    log.append(item);
    log.scrollTop = log.scrollHeight;
    return { item, body };
  };

  const addError = (explained) => {
    const { item, body } = addMessage('error', explained.text);
    if (explained.link) {
      body.append(' ', element('a', { href: explained.link.href }, explained.link.text));
    }
    return item;
  };

  const setRunning = (controller) => {
    running = controller;
    stop.hidden = !controller;
    send.disabled = Boolean(controller);
  };

  clear.addEventListener('click', () => {
    running?.abort();
    history.length = 0;
    log.replaceChildren();
  });
  stop.addEventListener('click', () => running?.abort());
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      form.requestSubmit();
    }
  });

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const text = input.value.trim();
    if (!text || running) return;
    // A summary that no longer matches the open file is shown again before anything is sent.
    if (include.checked && current_summary() !== shownSummary) {
      showSummary();
      return;
    }
    input.value = '';
    const sent = addMessage('user', text);
    let content = text;
    if (include.checked && shownSummary) {
      content = `The file open in Kestrane, as Kestrane reads it:\n${shownSummary}\n\n${text}`;
      sent.item.append(element('div', { class: 'note' }, 'Sent with the summary above.'));
      include.checked = false;
      showSummary();
    }
    history.push({ role: 'user', content });
    const controller = new AbortController();
    setRunning(controller);
    const answer = addMessage('assistant');
    answer.item.classList.add('streaming');
    let received = '';
    try {
      const state = await readState().catch(() => null);
      const request = {
        model: modelFor(state?.assistant),
        max_tokens: MAX_TOKENS,
        stream: true,
        system: systemPrompt(describe),
        messages: history.map((m) => ({ role: m.role, content: m.content })),
      };
      const response = await desktopFetch(RELAY, {
        method: 'POST',
        headers: { 'content-type': 'application/json', 'anthropic-version': '2023-06-01', accept: 'text/event-stream' },
        body: JSON.stringify(request),
        signal: controller.signal,
      });
      const type = response.headers.get('content-type') || '';
      if (!response.ok || !type.includes('text/event-stream')) {
        const body = await response.text();
        let parsed = null;
        try {
          parsed = JSON.parse(body);
        } catch {
          parsed = null;
        }
        if (response.ok && parsed?.content) {
          received = parsed.content.filter((c) => c.type === 'text').map((c) => c.text).join('');
          answer.body.textContent = received;
        } else {
          answer.item.remove();
          addError(explainError(response.status, parsed?.error));
        }
      } else {
        let failure = null;
        await readEvents(response.body, (data) => {
          if (data.type === 'content_block_delta' && data.delta?.type === 'text_delta') {
            received += data.delta.text;
            answer.body.textContent = received;
            log.scrollTop = log.scrollHeight;
          } else if (data.type === 'error') {
            failure = data.error;
          }
        });
        if (failure) addError(explainError(0, failure));
      }
    } catch (error) {
      if (controller.signal.aborted) {
        answer.item.append(element('div', { class: 'note' }, 'Stopped.'));
      } else {
        addError({ text: `The assistant could not be asked: ${error.message}.` });
      }
    } finally {
      answer.item.classList.remove('streaming');
      if (received) history.push({ role: 'assistant', content: received });
      else {
        if (!answer.item.querySelector('.note')) answer.item.remove();
        // A question without an answer would leave two user turns in a row.
        history.pop();
      }
      setRunning(null);
    }
  });

  return { show };
}

function systemPrompt(describe) {
  const context = describe?.() || 'Nothing is open.';
  return (
    'You are the assistant inside Kestrane, a desktop viewer for 2D drawings (DXF) and 3D models ' +
    '(STEP, STL, 3MF). Answer briefly and plainly. What the user has open now:\n' + context
  );
}
