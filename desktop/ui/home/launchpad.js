// The controller of Home: which folder shows, what it shows once narrowed, in which order, and
// what a press, a drop or a menu means. The launchpad and its saving are the document's; what is
// drawn is the view's and the folder panel's.
import { AppFilter } from './apps/app-filter.js';
import { LaunchpadChoices } from './launchpad/launchpad-choices.js';
import { LaunchpadContents } from './launchpad/launchpad-contents.js';
import { LaunchpadDocument } from './launchpad/launchpad-document.js';
import { LaunchpadDrops } from './launchpad/launchpad-drops.js';
import { LaunchpadMenus } from './launchpad/launchpad-menus.js';
import { LaunchpadOrder } from './launchpad/launchpad-order.js';

const MARKETPLACE = 'marketplace';

export class Launchpad {
  constructor({ store, view, folders, market, reloadApps, questions, picker, say, place, instance, onRead = () => {} }) {
    Object.assign(this, { view, folders, market, reloadApps, say, place, instance, onRead });
    this.document = new LaunchpadDocument({ store, say, onSettled: () => this.settled() });
    this.filter = new AppFilter();
    this.order = new LaunchpadOrder();
    this.loading = false;
    this.menus = new LaunchpadMenus({
      onOpenFolder: (id) => this.openFolder(id),
      onNewFolder: (id) => this.newFolder(id),
      onRename: (folder) => this.choices.rename(folder),
      onRemoveFolder: (folder) => this.choices.removeFolder(folder),
      onMove: (entry) => this.choices.move(entry, this.contents().root),
      onUnpin: (pin) => this.choices.unpin(pin),
      onPin: (app) => this.choices.pin(app, this.contents().root),
      atRoot: (pin) => this.tree?.parentOf(pin.id) === this.tree?.root,
    });
    this.choices = new LaunchpadChoices({
      picker,
      questions,
      say,
      treeNow: () => this.tree,
      folderNow: () => (this.ownFolder() ? this.place.folderId : this.tree?.root.id),
      appFor: (pin) => this.contents().resolution.of(pin).app,
      apply: (tree, said) => this.apply(tree, said),
    });
    this.drops = new LaunchpadDrops({ treeNow: () => this.tree, appsNow: () => this.market.apps, apply: (tree, said) => this.apply(tree, said) });
  }

  get tree() {
    return this.document.tree;
  }

  get problem() {
    return this.document.problem;
  }

  contents() {
    return new LaunchpadContents({ tree: this.tree, filter: this.filter, apps: this.market.apps, owner: this.document.owner?.name ?? null, instance: this.instance() });
  }

  ownFolder() {
    return this.place.folderId !== null && this.place.folderId !== MARKETPLACE && this.tree?.find(this.place.folderId)?.kind === 'folder';
  }

  holds(id) {
    return id === MARKETPLACE || this.tree?.find(id)?.kind === 'folder';
  }

  // --- reading ---
  async load() {
    this.loading = true;
    await this.document.load();
    this.loading = false;
    this.render();
    this.onRead();
  }

  retry() {
    return this.tree ? this.reloadApps() : this.load();
  }

  clear() {
    this.document.forget();
    this.place.forget();
    this.filter = new AppFilter();
    this.order = new LaunchpadOrder();
    this.render();
  }

  forgetReading() {
    this.document.forget();
    this.render();
  }

  // --- narrowing and order ---
  narrowBy(text) {
    this.filter = this.filter.withText(text);
    this.render();
  }

  narrowByFacet(id, chosen) {
    this.filter = this.filter.withFacet(id, chosen);
    this.render();
  }

  clearNarrowing() {
    this.filter = this.filter.withoutFacets();
    this.render();
  }

  sortBy(column) {
    this.order = this.order.clicked(column);
    this.render();
  }

  showLayout(chosen) {
    this.view.chooseLayout(chosen);
    this.render();
  }

  showSize(chosen) {
    this.view.chooseSize(chosen);
  }

  // --- moving about ---
  keepOpened() {
    if (this.tree) this.place.keepOnly(new Set(this.tree.folders().map(({ folder }) => folder.id)));
  }

  openFolder(id, { fromTree = false } = {}) {
    if (!this.holds(id)) return;
    this.place.goTo(id, id === MARKETPLACE ? [] : this.tree.pathTo(id));
    this.keepOpened();
    this.render({ focusTree: fromTree });
  }

  showMarketplace() {
    this.openFolder(MARKETPLACE);
  }

  toggleFolder(id) {
    this.place.toggle(id);
    this.keepOpened();
    this.render({ focusTree: true });
  }

  toggleSidebar() {
    this.place.toggleTree();
    this.render();
  }

  lingeredOver(folderId) {
    if (this.tree?.find(folderId)?.kind !== 'folder') return;
    this.place.open(folderId);
    this.openFolder(folderId);
  }

  // --- drops ---
  canDrop(id, folderId) {
    return this.drops.allows(id, folderId);
  }

  dropInto(id, folderId) {
    this.drops.into(id, folderId);
  }

  dropBeside(id, beside, side) {
    this.drops.beside(id, beside, side);
  }

  dropOnto(id, onto) {
    return this.drops.gather(id, onto, () => this.choices.newFolderName());
  }

  // --- menus ---
  folderOffersFor(id) {
    const folder = this.tree?.find(id);
    if (folder?.kind !== 'folder') return [];
    return this.menus.folder(folder, { root: folder === this.tree.root });
  }

  folderOffers() {
    return this.ownFolder() ? this.menus.page(this.place.folderId) : [];
  }

  newFolder(parentId = null) {
    return this.choices.newFolder(parentId ?? this.place.folderId);
  }

  offersOf(entry) {
    if (entry.kind === 'folder') return this.folderOffersFor(entry.id);
    if (entry.kind === 'pin') return this.menus.pin(entry.pin);
    return this.menus.app(entry.app);
  }

  // --- changes ---
  apply(tree, said = null) {
    this.document.change(tree);
    this.settle();
    this.render();
    if (said) this.say(said);
  }

  settled() {
    this.settle();
    this.render();
  }

  settle() {
    if (this.place.folderId === MARKETPLACE) return;
    this.place.settle((id) => this.holds(id), this.tree?.root.id ?? null);
  }

  // --- drawing ---
  render({ focusTree = false } = {}) {
    // A reader last on "All apps" sees it at once; any other folder waits for the launchpad.
    if (this.place.folderId === null && this.tree) this.settle();
    else if (this.place.folderId === null && this.place.shown.value === MARKETPLACE) this.place.folderId = MARKETPLACE;
    const contents = this.contents();
    const folderId = this.place.folderId;
    this.folders.reveal(this.place.treeShows);
    this.folders.show(contents.folderRows(this.place.expanded), { selected: folderId, focus: focusTree });
    const onMarket = folderId === MARKETPLACE;
    if (!onMarket && !this.tree) {
      if (this.problem) this.view.fail(this.problem);
      else this.view.loading();
      return;
    }
    const id = onMarket ? MARKETPLACE : folderId;
    const entries = this.order.sorted(contents.entries(id)).map((e) => ({ ...e, offers: this.offersOf(e) }));
    this.view.show({
      trail: contents.trailTo(id),
      entries,
      count: contents.countIn(id),
      order: this.order,
      arranged: !onMarket,
      filtered: this.filter.active,
      root: contents.root,
      problem: onMarket ? this.market.problem : null,
      awaiting: onMarket && this.market.apps === null,
    });
  }
}
