// Home put together: the launchpad and "All apps" with their folder panel, search, view options
// and detail panel. The shell sees one object: it reads Home, forgets it, and asks which apps the
// account's last reading left out.
import { Modal } from '../components/modal.js';
import { Popover } from '../components/popover.js';
import { ActionMenu } from '../components/action-menu.js';
import { FilterSearch } from '../components/filter-search.js';
import { SettingsMenu } from '../components/settings-menu.js';
import { StoredIds } from '../common/stored-ids.js';
import { StoredPreference } from '../common/stored-preference.js';
import { StoredSize } from '../common/stored-size.js';
import { StoredValue } from '../common/stored-value.js';
import { AppActions } from './apps/app-actions.js';
import { AppCard } from './apps/app-card.js';
import { AppDetails } from './apps/app-details.js';
import { AppListing } from './apps/app-listing.js';
import { AppBranches, AppReadme } from './apps/app-readers.js';
import { AppRow } from './apps/app-row.js';
import { AppThumbnail } from './apps/app-thumbnail.js';
import { AppTitle } from './apps/app-title.js';
import { FolderPicker } from './folder-picker.js';
import { FolderQuestions } from './folder-questions.js';
import { HomeFolders } from './home-folders.js';
import { HomePlace } from './home-place.js';
import { Launchpad } from './launchpad.js';
import { LaunchpadDrag } from './launchpad-drag.js';
import { LaunchpadStore } from './launchpad/launchpad-store.js';
import { LaunchpadView } from './launchpad-view.js';
import { Marketplace } from './apps/marketplace.js';

export class HomePage {
  constructor({ invoke, storage, el, say, instance, theme, onOpen, onRead = () => {}, clock = globalThis }) {
    this.onRead = onRead;
    this.market = new Marketplace();
    this.listing = new AppListing({ invoke, market: this.market, say, onRead: () => this.listRead() });
    const thumbnails = new AppThumbnail({ invoke });
    this.details = AppDetails.create({ storage, readme: new AppReadme({ invoke }), branches: new AppBranches({ invoke }), thumbnails, onOpen });
    const showDetails = (app, opener, tab) => this.details.open(app, { opener, tab });

    const place = new HomePlace({
      opened: new StoredIds({ storage, key: 'brevora-launchpad-opened' }),
      shown: new StoredValue({ storage, key: 'brevora-home-section' }),
      sidebar: new StoredPreference({ storage, key: 'brevora-launchpad-folders', choices: ['shown', 'hidden'] }),
    });
    const drag = new LaunchpadDrag({
      canDrop: (id, folderId) => this.launchpad.canDrop(id, folderId),
      onInto: (id, folderId) => this.launchpad.dropInto(id, folderId),
      onBeside: (id, beside, side) => this.launchpad.dropBeside(id, beside, side),
      onGather: (id, onto) => this.launchpad.dropOnto(id, onto),
      onLinger: (folderId) => this.launchpad.lingeredOver(folderId),
      clock,
    });
    const actionsFor = (offers, actionMenu) => new AppActions({ onOpen, onDetails: showDetails, actionMenu, offers: () => offers });
    const view = new LaunchpadView({
      mount: el('launchpad'),
      titleMount: el('home-title'),
      layout: new StoredPreference({ storage, key: 'brevora-gallery-layout', choices: ['tiles', 'list'] }),
      size: new StoredPreference({ storage, key: 'brevora-home-size', choices: ['small', 'medium', 'large'], fallback: LaunchpadView.SIZE }),
      thumbnails,
      drag,
      cardFor: (offers, menu) => {
        const actions = actionsFor(offers, menu);
        return new AppCard({ actions, thumbnails, title: new AppTitle(actions) });
      },
      rowFor: (offers, menu) => {
        const actions = actionsFor(offers, menu);
        return new AppRow({ actions, thumbnails, title: new AppTitle(actions) });
      },
      onOpenFolder: (id) => this.launchpad.openFolder(id),
      folderOffers: () => this.launchpad.folderOffers(),
      folderNow: () => place.folderId,
      onBrowse: () => this.launchpad.showMarketplace(),
      onRetry: () => this.launchpad.retry(),
      onSort: (column) => this.launchpad.sortBy(column),
    });
    this.view = view;
    // The folder questions and the picker, which ask about this connection's launchpad.
    this.dialogs = [new Modal({ id: 'folder-question', compact: true }), new Modal({ id: 'folder-picker' })];

    const searchSlot = document.createElement('div');
    this.search = new FilterSearch({
      mount: searchSlot,
      label: 'Search apps',
      placeholder: 'Search apps…',
      onSearch: (text) => this.launchpad.narrowBy(text),
      onChoose: (id, chosen) => this.launchpad.narrowByFacet(id, chosen),
      onClear: () => this.launchpad.clearNarrowing(),
    });
    const folders = new HomeFolders({
      mount: el('home-folders'),
      toggleMount: el('home-folders-toggle'),
      filter: this.search.element,
      filterAway: el('home-filter'),
      width: new StoredSize({ storage, key: 'brevora-launchpad-folders-width', fallback: 240, min: 160, max: 480 }),
      actionMenu: new ActionMenu({ name: 'home-folders-menu' }),
      offersFor: (id) => this.launchpad.folderOffersFor(id),
      onSelect: (id, options) => this.launchpad.openFolder(id, options),
      onToggle: (id) => this.launchpad.toggleFolder(id),
      onReveal: () => this.launchpad.toggleSidebar(),
      drag,
    });
    this.viewOptions = new SettingsMenu({
      mount: el('view-options'),
      label: 'View options',
      settings: [
        { label: 'Layout', options: LaunchpadView.LAYOUTS, value: () => view.layout.value, onChange: (v) => this.launchpad.showLayout(v) },
        { label: 'Size', options: LaunchpadView.SIZES, value: () => view.size.value, onChange: (v) => this.launchpad.showSize(v) },
        { label: 'Theme', options: theme.choices, value: () => theme.value(), onChange: (v) => theme.choose(v) },
      ],
    });
    this.launchpad = new Launchpad({
      store: new LaunchpadStore({ invoke }),
      view,
      folders,
      market: this.market,
      reloadApps: () => this.load(),
      questions: new FolderQuestions(this.dialogs[0]),
      picker: new FolderPicker({ modal: this.dialogs[1], thumbnails }),
      say,
      place,
      instance,
      onRead: () => this.onRead(),
    });
    this.launchpad.render();
  }

  // Each read redraws the whole page when it lands, so a view is uncovered as soon as its own
  // read has answered rather than when both have.
  listRead() {
    this.search.offers(this.market.facets);
    this.launchpad?.render();
    this.onRead();
  }

  get reading() {
    return this.listing.reading;
  }

  // The launchpad's own loading line is the one indicator while it has nothing to show.
  get covered() {
    return this.listing.reading && !this.view.isLoading;
  }

  get problem() {
    return this.market.problem ?? this.launchpad.problem;
  }

  // Reads the launchpad and the list side by side; answers whether the list's read settled and the
  // problem to show, the list's before the launchpad's.
  async load({ quiet = false } = {}) {
    const [settled] = await Promise.all([this.listing.read({ quiet }), this.launchpad.load()]);
    return { settled, problem: this.market.problem ?? this.launchpad.problem ?? null };
  }

  forgetReading() {
    this.details.close();
    this.listing.forget();
    this.launchpad.forgetReading();
  }

  // Everything Home had open over the page closes: a question about a launchpad that is no longer
  // in hand answers as if dismissed, and the reader is told why by whoever ended the connection.
  closeSurfaces() {
    Popover.closeWithin(this.details.element);
    for (const dialog of this.dialogs) dialog.close();
    this.details.close();
  }

  clear() {
    this.closeSurfaces();
    this.listing.forget();
    this.search.reset();
    this.launchpad.clear();
  }
}
