// Moments of opening a file, kept in the page's performance timeline for timing by hand and by
// the first-picture benchmark; each replaces the moment of the same name before it.
export function mark_moment(name) {
  const full = `kestrane:${name}`;
  performance.clearMarks(full);
  performance.mark(full);
}
