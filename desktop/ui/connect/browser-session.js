// The only place the sign-in and session commands are invoked and their events listened to.
// Every payload is narrowed to the fields named, so nothing else a payload might carry is kept.
import { Problem } from '../common/problem.js';

const text = (value) => (typeof value === 'string' ? value : null);

function handshakeOf(answer) {
  return {
    base_url: answer?.base_url,
    port: answer?.port,
    catalog: answer?.catalog ?? null,
    log: answer?.log ?? null,
    endpoint: answer?.endpoint,
    profile: answer?.profile ?? null,
  };
}

// A rejection as `{ reason, message }`: the desktop program's failure object as it is, anything
// else (a bridge failure, a command that broke) as "failed" with what it says.
export function failureOf(rejection) {
  if (rejection && typeof rejection === 'object' && typeof rejection.reason === 'string') {
    const failure = { reason: rejection.reason };
    if (typeof rejection.message === 'string') failure.message = rejection.message;
    return failure;
  }
  const said = Problem.saying(rejection, '');
  return said === '' ? { reason: 'failed' } : { reason: 'failed', message: said };
}

export class BrowserSession {
  constructor({ invoke, listen }) {
    this.invoke = invoke;
    this.listen = listen;
  }

  async begin({ name, endpoint }) {
    try {
      return handshakeOf(await this.invoke('begin_sign_in', { name, endpoint }));
    } catch (rejection) {
      throw failureOf(rejection);
    }
  }

  cancel() {
    return this.invoke('cancel_sign_in', {});
  }

  openPage() {
    return this.invoke('open_sign_in_page', {});
  }

  signOut() {
    return this.invoke('sign_out', {});
  }

  noteSessionsSeen() {
    return this.invoke('note_sessions_seen', {});
  }

  async sessionsWritten() {
    return (await this.invoke('sessions_written', {})) === true;
  }

  onCode(handler) {
    return this.listen('sign-in-code', ({ payload }) =>
      handler({ user_code: payload?.user_code, link: payload?.link, expires_at: payload?.expires_at }),
    );
  }

  onSwitchedTo(handler) {
    return this.listen('sign-in-switched-to', ({ payload }) => {
      if (typeof payload === 'string') handler(payload);
    });
  }

  onEnded(handler) {
    return this.listen('session-ended', ({ payload }) => handler({ profile: text(payload?.profile), reason: text(payload?.reason) }));
  }

  onRoleChanged(handler) {
    return this.listen('role-changed', ({ payload }) =>
      handler({
        handshake: handshakeOf(payload?.handshake),
        role_id: payload?.role_id,
        started_in_this_window: payload?.started_in_this_window === true,
      }),
    );
  }

  onRoleChangeFailed(handler) {
    return this.listen('role-change-failed', ({ payload }) => handler({ profile: text(payload?.profile), message: text(payload?.message) }));
  }
}
