// The Settings tab: what this machine may do for every app and tool of the product (two
// machine-wide switches, which the account's policy can lock off) and where the install keeps
// things. A switch is on only once the program says so.
import { Problem } from '../common/problem.js';
import { DetailList } from '../components/detail-list.js';
import { DetailSection } from '../components/detail-section.js';
import { MachineLocations } from './machine-locations.js';

export const SWITCHES = [
  {
    field: 'cache',
    label: 'Store query results locally',
    info: 'Keeps an encrypted copy of query results on this machine, so apps that run the same queries again load faster. Off reads fresh data from storage on every query.',
  },
  {
    field: 'execution',
    label: 'Local query processing',
    info: "Process queries locally to avoid cloud costs. If you can't access the data from your current location, turn this off.",
  },
];

const DENIED = 'Your Brevora account does not allow this on any machine.';
const POLICY_UNKNOWN = "Couldn't check your account's policy — it still applies to every query.";

// How a switch shows an answer: absent counts as on; only an exact false in `allowed` forbids.
export function switchShown(settings, field) {
  const allowed = !(settings?.allowed && typeof settings.allowed === 'object' && settings.allowed[field] === false);
  return { allowed, on: allowed && settings?.[field] !== false };
}

export class MachineSettings {
  constructor({ invoke, record }) {
    this.invoke = invoke;
    this.record = record;
    this.switches = new Map();
    this.status = document.createElement('span');
    this.status.className = 'detail-section-extra';
    this.status.id = 'settings-status';
    this.status.setAttribute('role', 'status');
    this.locations = new MachineLocations({ onReveal: (key) => this.reveal(key) });
    this.element = null;
  }

  view(tabKey) {
    const view = document.createElement('div');
    view.className = 'tabview settingsview';
    view.dataset.tab = tabKey;
    const panel = document.createElement('div');
    panel.className = 'settings-panel';
    const section = new DetailSection({ title: 'Query execution', description: 'Applies to every Brevora app and tool on this machine.', extra: this.status });
    const list = new DetailList();
    for (const { field, label, info } of SWITCHES) {
      const input = document.createElement('input');
      input.type = 'checkbox';
      input.className = 'switch';
      input.setAttribute('role', 'switch');
      input.id = `setting-${field}`;
      const denied = document.createElement('span');
      denied.className = 'settings-denied';
      denied.id = `setting-${field}-denied`;
      denied.textContent = DENIED;
      denied.hidden = true;
      input.addEventListener('change', () => this.change(field, input.checked));
      const row = list.add({ label, info, value: [input, denied], control: input });
      row.dataset.field = field;
      this.switches.set(field, { input, denied });
    }
    section.append(list.element);
    panel.append(section.element, this.locations.element);
    view.append(panel);
    this.element = view;
    return view;
  }

  say(text) {
    this.status.textContent = text;
  }

  refresh({ keepStatus = false } = {}) {
    return Promise.all([this.refreshSwitches(keepStatus), this.refreshLocations()]);
  }

  async refreshSwitches(keepStatus) {
    let settings;
    try {
      settings = await this.invoke('local_settings', {});
    } catch (failure) {
      this.say(Problem.saying(failure));
      return;
    }
    for (const [field, { input, denied }] of this.switches) {
      const { allowed, on } = switchShown(settings, field);
      input.checked = on;
      input.disabled = !allowed;
      denied.hidden = allowed;
    }
    if (settings?.policy_known === false) this.say(POLICY_UNKNOWN);
    else if (!keepStatus) this.say('');
  }

  async refreshLocations() {
    try {
      this.locations.show(await this.invoke('machine_locations', {}));
    } catch (failure) {
      this.locations.unavailable(Problem.saying(failure));
    }
  }

  // Only the changed field is sent, so a stale value of the other switch cannot reset it.
  async change(field, value) {
    try {
      const now = await this.invoke('set_local_settings', { [field]: value });
      this.say(now?.[field] === value ? 'Saved.' : '');
    } catch (failure) {
      const problem = Problem.saying(failure);
      this.say(problem);
      this.record(`settings write failed: ${problem}`);
      await this.refresh({ keepStatus: true });
    }
  }

  async reveal(key) {
    try {
      const { opened, exact } = (await this.invoke('reveal_location', { key })) ?? {};
      this.locations.remark(key, exact ? '' : `Not created yet — opened ${opened} instead.`);
    } catch (failure) {
      this.locations.remark(key, `Couldn't open: ${Problem.saying(failure)}`);
    }
  }
}
