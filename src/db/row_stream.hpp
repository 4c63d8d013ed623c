// The life of a row set that streams from a backend, shared by both backends' row sources: rows
// until its end, a failure, or a discard by its session (a rollback or a disconnect). Reading on
// after a failure or a discard is the caller's error and says which it was.
#pragma once

#include "base/error.hpp"

namespace zun::db {

class StreamState {
 public:
  bool streaming() const { return m_state == State::Streaming; }
  // Before a row is read: false once the rows have ended; throws after a failure or a discard.
  bool readable() const {
    switch (m_state) {
      case State::Done:
        return false;
      case State::Failed:
        throw zun::Error("The row set failed earlier and has no more rows");
      case State::Discarded:
        throw zun::Error("The row set was discarded by a rollback or disconnect");
      case State::Streaming:
        break;
    }
    return true;
  }
  void end(bool failed) { m_state = failed ? State::Failed : State::Done; }
  void discard() {
    if (m_state == State::Streaming) m_state = State::Discarded;
  }

 private:
  enum class State { Streaming, Done, Failed, Discarded };
  State m_state = State::Streaming;
};

}  // namespace zun::db
