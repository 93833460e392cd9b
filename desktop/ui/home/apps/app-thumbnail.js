// An app's picture: the image uploaded with it, or generic art tinted from its name so apps
// without an image still differ. Every picture of one app object waits on one request.
import { icon } from '../../common/dom.js';

export function hueOf(text) {
  let hue = 0;
  for (let i = 0; i < text.length; i += 1) hue = (hue * 31 + text.charCodeAt(i)) % 360;
  return hue;
}

function placeholder(box) {
  box.replaceChildren(icon('brand-mark', 'thumb-mark'));
}

export class AppThumbnail {
  constructor({ invoke }) {
    this.invoke = invoke;
  }

  request(app) {
    if (!app.thumbnail) {
      app.thumbnail = this.invoke('app_thumbnail', { project: app.project, name: app.name }).then(
        (answer) => (typeof answer?.thumbnail === 'string' && answer.thumbnail.startsWith('data:image/') ? answer.thumbnail : null),
        () => null,
      );
    }
    return app.thumbnail;
  }

  into(box, app) {
    box.classList.add('thumb');
    box.style.setProperty('--thumb-hue', String(hueOf(`${app?.project ?? ''}/${app?.name ?? ''}`)));
    placeholder(box);
    if (!app?.has_thumbnail) return;
    this.request(app).then((uri) => {
      if (!uri) return;
      const img = document.createElement('img');
      img.alt = '';
      img.addEventListener('error', () => placeholder(box));
      img.src = uri;
      box.replaceChildren(img);
    });
  }
}
