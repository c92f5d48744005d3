// What the user reads when the desktop's relay refuses a request itself. The relay answers with a
// short code (the "message" of its error answer); every code of the contract has a sentence here,
// and the tests hold the two lists together.
export const SETTINGS_LINK = { text: 'Open the assistant settings', href: '/desktop/#assistant' };

export const RELAY_ERROR_SENTENCES = Object.freeze({
  'no-key': {
    text: 'No API key is stored for the chosen assistant service. Enter your key in the assistant settings on the start page.',
    link: SETTINGS_LINK,
  },
  'no-service': {
    text: 'The custom assistant service has no address yet. Enter its URL in the assistant settings on the start page.',
    link: SETTINGS_LINK,
  },
  'offline-test': {
    text: 'Kestrane runs in offline test mode, so the assistant may not reach a service on another computer. Start Kestrane without --offline-test, or choose a custom service on this computer.',
  },
  unreachable: {
    text: 'The assistant service could not be reached. Check the internet connection and, for a custom service, its URL; then send the message again.',
    link: SETTINGS_LINK,
  },
  'too large': { text: 'The conversation has grown too large to send. Start a new conversation.' },
  busy: { text: 'Kestrane is relaying many assistant requests at once. Wait for one to finish, then send the message again.' },
});

// The sentence for one of the relay's own codes, or null for any other message.
export function relayErrorSentence(code) {
  return Object.hasOwn(RELAY_ERROR_SENTENCES, code) ? RELAY_ERROR_SENTENCES[code] : null;
}
