// Events a layer announces to the listeners that higher layers register at start-up, so that
// a lower layer tells what happened in its own terms and never calls upward. Listeners run in
// the order they registered. Not thread-safe, and need not be: every command runs on the
// main thread, and with it every registration and announcement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// Names a registration, for its removal; 0 names none.
using ListenerId = uint64_t;

template <typename Signature> class EventList;

// The listeners of one event. A void event is told to every listener. An int event asks each
// listener in turn for a status (0 ok, 1 after an error it reported, 2 interrupted): the first
// non-zero status ends the announcement, later listeners are not asked, and it is the result;
// 0 when every listener succeeded or none listens.
//
// A listener may add or remove listeners while it runs: one removed is not told again, one
// added hears from the next announcement on.
template <typename Result, typename... Args> class EventList<Result(Args...)> {
  static_assert(std::is_void_v<Result> || std::is_same_v<Result, int>, "events are void or return a status");

 public:
  using Listener = std::function<Result(Args...)>;

  EventList() = default;
  EventList(const EventList &) = delete;
  EventList &operator=(const EventList &) = delete;

  // Listeners registered at start-up stay: their ids need not be kept.
  ListenerId add(Listener listener) {
    entries_.push_back(std::make_unique<Entry>(Entry{++lastId_, std::move(listener), false}));
    return lastId_;
  }

  // False when id names no listener of this list.
  bool remove(ListenerId id) {
    for (size_t i = 0; i < entries_.size(); i++) {
      if (entries_[i]->id != id || entries_[i]->removed) continue;
      if (announcing_ > 0)
        entries_[i]->removed = true;  // erased when the announcement ends
      else
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
    return false;
  }

  Result announce(Args... args) {
    Announcement scope(*this);
    // Listeners added meanwhile wait for the next announcement.
    const size_t count = entries_.size();
    for (size_t i = 0; i < count; i++) {
      Entry &entry = *entries_[i];
      if (entry.removed) continue;
      if constexpr (std::is_void_v<Result>) {
        entry.listener(args...);
      } else {
        if (int status = entry.listener(args...); status != 0) return status;
      }
    }
    if constexpr (!std::is_void_v<Result>) return 0;
  }

  size_t size() const {
    size_t n = 0;
    for (const auto &entry : entries_) n += entry->removed ? 0 : 1;
    return n;
  }
  bool empty() const { return size() == 0; }

 private:
  // Entries are held by pointer: a listener added during an announcement must not move the
  // one being called.
  struct Entry {
    ListenerId id;
    Listener listener;
    bool removed;
  };

  // Counts nested announcements; the last to end erases the entries removed meanwhile.
  class Announcement {
   public:
    explicit Announcement(EventList &list) : list_(list) { list_.announcing_++; }
    ~Announcement() {
      if (--list_.announcing_ > 0) return;
      std::erase_if(list_.entries_, [](const std::unique_ptr<Entry> &entry) { return entry->removed; });
    }
    Announcement(const Announcement &) = delete;
    Announcement &operator=(const Announcement &) = delete;

   private:
    EventList &list_;
  };

  std::vector<std::unique_ptr<Entry>> entries_;
  ListenerId lastId_ = 0;
  int announcing_ = 0;
};

// A listener registered for the life of the object (tests, and commands that listen only
// while they run).
template <typename Signature> class ScopedListener {
 public:
  ScopedListener(EventList<Signature> &list, typename EventList<Signature>::Listener listener)
      : list_(list), id_(list.add(std::move(listener))) {}
  ~ScopedListener() { list_.remove(id_); }
  ScopedListener(const ScopedListener &) = delete;
  ScopedListener &operator=(const ScopedListener &) = delete;

 private:
  EventList<Signature> &list_;
  ListenerId id_;
};
