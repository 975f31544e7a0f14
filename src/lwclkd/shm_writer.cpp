/*
 * Keeps one System V segment attached for a unit and writes samples into it. Opening and the later
 * check share one path: the key is looked up or a segment made, its owner, mode and size are read
 * and held against the rules, and only then is it mapped. The outcome lives in ShmWriter, where a
 * null segment pointer turns sample writing into a no-op until a later check attaches again.
 */
#include "lwclkd/shm_writer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// What the rules look at.
struct SegmentFacts {
  uid_t owner = 0;
  uid_t creator = 0;
  unsigned mode = 0; // the permission bits
  std::size_t size = 0;
  bool removed = false; // removed, kept only while attached
};

std::string KeyText(const ShmWriter &w) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(w.key));
  return text;
}

std::string Where(const ShmWriter &w) {
  return "NTP shared memory unit " + std::to_string(w.unit) + " (key " + KeyText(w) + ")";
}

std::string UserText(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  // getpwuid returns storage that its next call may overwrite, so the name is copied into the
  // string at once. It gives null for a uid without an account, and then the number stands alone.
  const passwd *user = getpwuid(uid);
  return user != nullptr ? text + " (" + user->pw_name + ")" : text;
}

std::string ModeText(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 0777);
  return text;
}

// The segment's owner and mode where IPC_STAT is refused (it needs read
// permission): the kernel's table, which everyone may read.
bool FactsFromProc(int id, SegmentFacts *f) {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line); // the heading
  while (std::getline(table, line)) {
    long long key = 0;
    int shmid = -1;
    unsigned perms = 0;
    unsigned long long size = 0;
    long long cpid = 0;
    long long lpid = 0;
    long long attached = 0;
    unsigned long long uid = 0;
    unsigned long long gid = 0;
    unsigned long long cuid = 0;
    std::istringstream in(line);
    // The table prints the permissions in octal: 1600 must be read as SHM_DEST plus 0600, so the
    // stream switches base for that one field.
    if (in >> key >> shmid >> std::oct >> perms >> std::dec >> size >> cpid >> lpid >> attached >>
            uid >> gid >> cuid &&
        shmid == id) {
      f->owner = static_cast<uid_t>(uid);
      f->creator = static_cast<uid_t>(cuid);
      f->mode = perms;
      f->size = static_cast<std::size_t>(size);
      f->removed = (perms & SHM_DEST) != 0;
      return true;
    }
  }
  return false;
}

// 0, or errno where the segment is not there (any more) or cannot be read.
int FactsOf(int id, SegmentFacts *f) {
  shmid_ds st{};
  if (shmctl(id, IPC_STAT, &st) == 0) {
    f->owner = st.shm_perm.uid;
    f->creator = st.shm_perm.cuid;
    f->mode = st.shm_perm.mode;
    f->size = st.shm_segsz;
    f->removed = (st.shm_perm.mode & SHM_DEST) != 0;
    return 0;
  }
  // Kept before the fallback reads a file, which may change errno. If the fallback finds nothing
  // either, the caller gets the EACCES.
  const int error = errno;
  return error == EACCES && FactsFromProc(id, f) ? 0 : error;
}

// "" or why lwclkd must not write into the segment.
std::string Refusal(const ShmWriter &w, const SegmentFacts &f) {
  const uid_t self = geteuid();
  const auto trusted = [self](uid_t uid) { return uid == 0 || uid == self; };
  const std::string segment =
      Where(w) + " belongs to " + UserText(f.owner) + ", mode " + ModeText(f.mode);
  // The creator counts as well as the owner, because System V lets both change the mode or remove
  // the segment, even after ownership has passed on.
  if (!trusted(f.owner) || !trusted(f.creator)) {
    return segment + (f.creator != f.owner ? ", made by " + UserText(f.creator) : "") +
           ": lwclkd, as " + UserText(self) +
           ", writes only into a segment of root or of its own user, which no other user can "
           "change";
  }
  const unsigned allowed = static_cast<unsigned>(ShmModeOf(w.unit));
  // A test of bits, not of size: for unit 0 (0600) a mode of 0640 leaves 0040 and is refused,
  // while 0400 leaves nothing and passes here.
  if ((f.mode & 0777 & ~allowed) != 0) {
    return segment + ": wider than the " + ModeText(allowed) + " of unit " +
           std::to_string(w.unit) + ", so that others could write false time into it";
  }
  if (f.size < sizeof(ShmTime)) {
    return segment + ": " + std::to_string(f.size) + " bytes, smaller than the " +
           std::to_string(sizeof(ShmTime)) + " of an NTP segment";
  }
  return "";
}

// The segment under the key now, attached by the rules or made. "" or the
// error line's text.
std::string Attach(ShmWriter &w) {
  const unsigned mode = static_cast<unsigned>(ShmModeOf(w.unit));
  // Another program may make or remove the segment between two of the
  // calls below: looked up again a few times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    bool made = false;
    // Size 0 and no flags ask for no access, so a segment this user may not read still yields its
    // id and can be described in the error line.
    int id = shmget(w.key, 0, 0);
    if (id < 0 && errno == ENOENT) {
      // IPC_EXCL ensures that an id returned here is a segment this call made. Without it, one
      // made by another program in between would count as ours and be removed later.
      id = shmget(w.key, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | static_cast<int>(mode));
      if (id < 0 && errno == EEXIST) {
        continue;
      }
      made = true;
    }
    if (id < 0) {
      return "cannot get " + Where(w) + ": " + std::strerror(errno);
    }
    SegmentFacts facts;
    const int unreadable = FactsOf(id, &facts);
    if (unreadable == EIDRM || unreadable == EINVAL || (unreadable == 0 && facts.removed)) {
      continue;
    }
    if (unreadable != 0) {
      return "cannot read the owner and mode of " + Where(w) + ": " + std::strerror(unreadable);
    }
    const std::string refused = Refusal(w, facts);
    if (!refused.empty()) {
      return refused;
    }
    // Flags 0 attach for reading and writing, so a segment that passed the rules can still fail
    // here with EACCES, for instance with mode 0400.
    void *at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void *>(-1)) {
      // Saved first, since the removal below may overwrite errno.
      const int error = errno;
      if (made) {
        shmctl(id, IPC_RMID, nullptr);
      }
      return Where(w) + " belongs to " + UserText(facts.owner) + ", mode " + ModeText(facts.mode) +
             ": cannot attach it (" + std::strerror(error) + ")" +
             (error == EACCES ? "; stop the time daemon, remove it (ipcrm -M " + KeyText(w) +
                                    "), start lwclkd, then the daemon"
                              : "");
    }
    // The writer is filled in only after every step has succeeded; on the earlier returns its
    // segment stays null, as both callers left it.
    w.id = id;
    w.segment = static_cast<ShmTime *>(at);
    w.created = made;
    w.segment->mode = 1;
    return "";
  }
  return "cannot get " + Where(w) + ": it is made and removed again and again";
}

// Unmaps without removing the segment. Unit, key and refusal stay, as the next Attach and its log
// line need them.
void Detach(ShmWriter &w) {
  if (w.segment != nullptr) {
    shmdt(w.segment);
  }
  w.segment = nullptr;
  w.id = -1;
  w.created = false;
}

} // namespace

int ShmModeOf(int unit) {
  return unit <= 1 ? 0600 : 0666;
}

std::string OpenShmWriter(ShmWriter &writer, int unit, key_t key) {
  // This drops the old pointer without unmapping it, so the writer passed in must not be attached.
  writer = ShmWriter{};
  writer.unit = unit;
  writer.key = key;
  return Attach(writer);
}

void RemoveCreatedShm(ShmWriter &writer) {
  // Copied out because Detach resets both.
  const int id = writer.id;
  const bool created = writer.created;
  Detach(writer);
  if (created) {
    shmctl(id, IPC_RMID, nullptr);
  }
}

std::string CheckShmWriter(ShmWriter &writer) {
  std::string change;
  if (writer.segment != nullptr) {
    SegmentFacts facts;
    // The id is asked as well as the key: a removed segment stays mapped here, and writes into it
    // would succeed without reaching a reader that attaches by key.
    const bool removed = FactsOf(writer.id, &facts) != 0 || facts.removed;
    const int named = shmget(writer.key, 0, 0);
    if (!removed && named == writer.id) {
      return "";
    }
    change = removed ? "its segment was removed" : "the key names another segment now";
    Detach(writer);
  }
  const std::string fault = Attach(writer);
  if (fault.empty()) {
    // Cleared so that the same fault, if it comes back later, is logged again.
    writer.refusal.clear();
    return Where(writer) + ": " + (change.empty() ? "writable again" : change) + "; writing into " +
           (writer.created ? "a new one made by lwclkd" : "the one there now");
  }
  // Compared as text, so a changed owner or mode gives a new line. No change is swallowed here,
  // since refusal is empty whenever a segment was attached.
  if (fault == writer.refusal) {
    return "";
  }
  writer.refusal = fault;
  return (change.empty() ? "" : Where(writer) + ": " + change + "; ") + fault +
         "; its samples are dropped until that changes";
}

void WriteShmSample(ShmWriter &writer, const Sample &s) {
  ShmTime *t = writer.segment;
  if (t == nullptr) {
    return;
  }
  // A reader that comes now finds no new sample; one that read across the
  // writing finds the count changed.
  t->valid = 0;
  // The fences keep the sample's fields between the two counts; volatile alone does not order the
  // plain stores around it. If count was 6, it is 7 during the writing and 8 after it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  t->count = t->count + 1;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  t->mode = 1;
  t->clockTimeStampSec = static_cast<time_t>(PosixSecondOf(s.label));
  t->clockTimeStampUSec = 0;
  t->clockTimeStampNSec = 0;
  const std::int64_t real = s.edge.real; // CLOCK_REALTIME: not negative
  t->receiveTimeStampSec = static_cast<time_t>(real / kNsPerSecond);
  // Both fractions are counted from the whole second: with 123456789 ns past it, this field gets
  // 123456 and the next one 123456789, not the remaining 789.
  t->receiveTimeStampUSec = static_cast<int>(real % kNsPerSecond / 1000);
  t->receiveTimeStampNSec = static_cast<unsigned>(real % kNsPerSecond);
  t->leap = s.leap;
  t->precision = kShmPrecision;
  t->nsamples = 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  t->count = t->count + 1;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  t->valid = 1;
}
