// The sentence for each code the desktop's STEP reader ends with, about the file it read.
export function stepReaderSentence(code, name) {
  const damaged = `${name} could not be read as a STEP model, as its data is damaged or of a kind the reader does not know; export it again as STEP AP214 or AP242.`;
  return (
    {
      empty: `${name} is empty; copy or export the model again.`,
      'not-step': `${name} is not a STEP file, as it does not begin the way every STEP file does; check that you chose the right file, or export the model as STEP again.`,
      'cut-short': `${name} is cut short: the file ends before its model data does; copy or download it again in full.`,
      'no-shape': `${name} holds no solid or surface that can be shown; export the model's shapes as STEP again.`,
      memory: `${name} needs more memory than the STEP reader may take; close other large models, or export the model in smaller parts.`,
      time: `${name} took longer to read than the STEP reader may take; export the model in smaller parts, or with fewer details.`,
      'too-large': `${name} is larger than the 512 MB the STEP reader takes; export the model in smaller parts.`,
      crashed: `The STEP reader stopped on ${name}, as its data is damaged or of a kind it does not know; export it again as STEP AP214 or AP242.`,
    }[code] || damaged
  );
}

