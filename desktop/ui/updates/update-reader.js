// The only place the program's update commands are invoked and its "update-state" is heard.
export class UpdateReader {
  constructor({ invoke, listen, version }) {
    Object.assign(this, { invoke, listen, version });
  }

  state() {
    return this.invoke('update_state', {});
  }

  check() {
    return this.invoke('update_check', {});
  }

  download() {
    return this.invoke('update_download', {});
  }

  install() {
    return this.invoke('update_install', {});
  }

  running() {
    return this.version();
  }

  onChange(callback) {
    return this.listen('update-state', ({ payload }) => callback(payload));
  }
}
