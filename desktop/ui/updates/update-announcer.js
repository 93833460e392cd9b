// Keeps the header's notice in line with the latest update state.
import { UpdateOffer } from './update-offer.js';

export class UpdateAnnouncer {
  constructor({ status, notice }) {
    this.said = null;
    const announce = () => {
      this.said = UpdateOffer.notice(status.latest.state, this.said);
      notice.show(this.said);
    };
    status.onChange(announce);
    announce();
  }
}
