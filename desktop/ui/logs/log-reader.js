// Reads pages of the program's log (never the local server's: the log is most wanted when the
// server is what failed). The search and the sort go with every request.
export const LOG_PAGE = 300;

export class LogReader {
  constructor({ invoke, pageSize = LOG_PAGE }) {
    this.invoke = invoke;
    this.pageSize = pageSize;
  }

  read({ search, order }, from = {}) {
    return this.invoke('read_server_log', {
      search: search ? search : null,
      sort: order.column,
      descending: Boolean(order.descending),
      limit: this.pageSize,
      ...from,
    });
  }

  newest(query) {
    return this.read(query);
  }

  after(sequence, query) {
    return this.read(query, { after: sequence });
  }

  before(sequence, query) {
    return this.read(query, { before: sequence });
  }
}
