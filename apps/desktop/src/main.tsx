import { render } from 'preact';
import { webkitBridge } from './bridge';
import { commandClient, shellPlatform } from './commands';
import { App } from './components/app';
import { keepFocusClear } from './components/focus_clearance';
import { createPageController } from './store/controller';
import './styles.css';

const controller = createPageController(commandClient(webkitBridge), shellPlatform(webkitBridge));
const unlisten = webkitBridge.listen((events) => controller.onEvents(events));

// While changes are unsaved the page refuses to go away, unless a quit that
// discards them is under way.
window.addEventListener('beforeunload', (event) => {
  if (!controller.shouldBlockUnload()) return;
  event.preventDefault();
  event.returnValue = '';
});
window.addEventListener('pagehide', () => {
  unlisten();
  controller.dispose();
});

keepFocusClear(document);

const root = document.getElementById('root');
if (root) render(<App controller={controller} />, root);
controller.start();
