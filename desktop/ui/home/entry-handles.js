// What every tile and row of the folder showing carries, whichever layout draws it: the handle for
// dragging its id, its place among its siblings for drops, and the menu of its offers.
export function entryMenu(actionMenu, label, entry, owner) {
  const items = () => (entry.offers ?? []).map((o) => ({ label: o.item ?? o.label, iconId: o.iconId, title: o.title, act: o.act }));
  actionMenu.onContext(owner, label, items);
  return actionMenu.trigger(label, items, { owner });
}

// "All apps" is no folder of the launchpad: its entries may be carried, never dropped beside.
export function entryHandles(drag, element, entry, { axis, ordered }) {
  element.dataset.id = entry.id;
  if (!drag) return element;
  drag.carries(element, entry.id);
  if (entry.parentId !== 'marketplace') drag.beside(element, { id: entry.id, folder: entry.kind === 'folder', axis, parentId: entry.parentId, ordered });
  return element;
}
