// Every sentence the window says about roles. A role's name is shown as the local server gives it.
export const RoleChange = {
  statusSentence(change) {
    if (change?.started_in_this_window === true) return null;
    return 'Your role was switched outside this window. Brevora reconnected in the new role.';
  },

  underwaySentence(roleName) {
    return `Switching to the role ${roleName}…`;
  },

  refusedSentence(refusal, roleName) {
    switch (refusal?.reason) {
      case 'role_not_held':
        return `You no longer hold the role ${roleName}.`;
      case 'unreachable':
        return `Could not switch to the role ${roleName}: the Brevora server could not be reached.`;
      case 'gate_closed':
        return `Could not switch to the role ${roleName} while an update is installing.`;
      default:
        return refusal?.message
          ? `Could not switch to the role ${roleName}: ${refusal.message}`
          : `Could not switch to the role ${roleName}.`;
    }
  },

  closedSentence(labels, roleName) {
    const role = roleName ?? 'this role';
    if (labels.length === 1) return `Closed ${labels[0]}: ${role} cannot see it.`;
    const named = labels.slice(0, 3);
    const last = labels.length > 3 ? `${labels.length - 3} more` : named.pop();
    return `Closed ${named.join(', ')} and ${last}: ${role} cannot see them.`;
  },

  notReloadedSentence() {
    return 'This app could not be reloaded in the new role.';
  },

  failureSentence(failure) {
    return `Your role was switched, but Brevora could not reconnect in the new role: ${failure?.message ?? ''}`;
  },
};
