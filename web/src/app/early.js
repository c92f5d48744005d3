// The 2D viewer's first script, run while the page is still being read: a file the desktop asked
// this page to open starts coming over while the viewer's own script loads.
import { requestOpenFileEarly } from '../shared/desktop.js';

requestOpenFileEarly();
