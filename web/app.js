// Entry point: starts the page once the document has loaded (see controller.js).
import { start } from './controller.js';

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start, { once: true });
} else {
  start();
}
