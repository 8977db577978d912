// SPDX-License-Identifier: MIT
#include "systemd_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "../errors.h"
#include "../recorded_message.h"
#include "../text.h"

namespace kf {

namespace {

// The user slices loaded to ask what a user slice with no files of its own
// holds: uids from the top of the range down, which no user has (one that
// is loaded or has files is passed over).
constexpr uint32_t kProbeFirst = 4294967294u;
constexpr uint32_t kProbes = 16;

bool contains(const std::vector<int64_t>& list, int64_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

int openSystemdBackend(const Where& where, std::unique_ptr<Backend>& out) {
  auto backend = std::make_unique<SystemdBackend>();
  if (const int err = backend->open(where); err != 0) {
    return err;
  }
  out = std::move(backend);
  return 0;
}

int SystemdBackend::open(const Where& where) {
  root_ = where.root;
  // PID 1's private socket (root only) spares the message bus a hop on
  // every call; anyone else goes through the bus.
  const std::string direct = root_ + "/run/systemd/private";
  const std::string bus = root_ + "/run/dbus/system_bus_socket";
  int r = manager_.connect(direct, false);
  if (r < 0) {
    const int first = r;
    r = manager_.connect(bus, true);
    if (r < 0) {
      return failWith(kErrSystemdUnreachable,
                      "this host is run by systemd, but its manager does not answer over D-Bus (" +
                          direct + ": " + std::strerror(-first) + "; " + bus + ": " +
                          std::strerror(-r) + ")");
    }
  }
  std::vector<std::string> unitPath;
  if (const int err = slices_.check(unitPath); err != 0) {
    return err;
  }
  dropIns_.open(root_, std::move(unitPath));
  placement_ = std::make_unique<sd::Placement>(root_, manager_);
  return 0;
}

// A slice loaded after the listing that refresh() went by read its files as
// they were then, or without a drop-in directory made since (see the
// header): those of the slices this handle changed get their values now.
SystemdBackend::~SystemdBackend() {
  if ((changed_.empty() && !templateChanged_) || !manager_.open()) {
    return;
  }
  const std::vector<int64_t> made = dropIns_.takeNewDirs();
  if (!made.empty()) {
    slices_.rescan();
  }
  std::vector<uint32_t> newly;
  if (slices_.relist(&newly) != 0) {
    return;
  }
  std::sort(newly.begin(), newly.end());
  for (const uint32_t uid : slices_.loadedUids()) {
    const bool fresh = std::binary_search(newly.begin(), newly.end(), uid) ||
                       contains(made, uid) || contains(made, sd::kTemplateScope);
    const bool affected =
        changed_.contains(uid) || (templateChanged_ && !dropIns_.hasOwn(uid));
    if (fresh && affected && std::find(probes_.begin(), probes_.end(), uid) == probes_.end()) {
      refresh(uid);
    }
  }
}

int SystemdBackend::usable(uint32_t uid) {
  bool yes = false;
  std::string state;
  if (const int err = slices_.loaded(uid, yes, &state); err != 0) {
    return err;
  }
  // A user slice without a unit file of its own loads as every one does.
  if ((yes && state == "loaded") || (!yes && !dropIns_.hasUnitFile(uid))) {
    return 0;
  }
  std::string why;
  if (const int err = slices_.loadState(uid, state, why); err != 0 || state == "loaded") {
    return err;
  }
  const std::string slice = sd::sliceName(uid);
  const bool masked = state == "masked";
  return failWith(kErrSliceUnusable,
                  slice + (masked ? " is masked" : " cannot be loaded (" + state +
                                                       (why.empty() ? "" : ": " + why) + ")") +
                      ", so logins of uid " + std::to_string(uid) +
                      " would not run in it and would not be limited" +
                      (masked ? " (systemctl unmask " + slice + ")" : ""));
}

std::optional<sd::Value> SystemdBackend::templateValue(size_t i) {
  if (!template_) {
    template_.emplace(std::nullopt);
    for (uint32_t k = 0; k < kProbes; ++k) {
      const uint32_t uid = kProbeFirst - k;
      bool known = true;
      if (std::find(probes_.begin(), probes_.end(), uid) != probes_.end() ||
          dropIns_.hasOwnDir(uid) || dropIns_.hasUnitFile(uid)) {
        continue;
      }
      if (slices_.known(uid, known) != 0) {
        break;
      }
      if (!known) {
        probes_.push_back(uid);
        sd::Props props;
        if (slices_.read(uid, props) == 0) {
          template_->emplace(props);
        }
        break;
      }
    }
  }
  return *template_ ? std::optional(sd::part(**template_, int(i))) : std::nullopt;
}

sd::Wanted SystemdBackend::wanted(uint32_t uid) {
  const sd::Deciders deciders = dropIns_.deciders(uid);
  sd::Wanted w;
  for (size_t i = 0; i < 4; ++i) {
    switch (deciders[i].source) {
      case sd::Source::kOurs:
        w[i] = deciders[i].value;
        break;
      case sd::Source::kTemplate:
      case sd::Source::kNone:
        w[i] = templateValue(i);
        break;
      case sd::Source::kOther:
        break;  // systemd's value stays
    }
  }
  return w;
}

int SystemdBackend::refresh(uint32_t uid) {
  bool yes = false;
  if (const int err = slices_.loaded(uid, yes); err != 0 || !yes) {
    return err;
  }
  sd::Wanted w = wanted(uid);
  if (std::none_of(w.begin(), w.end(), [](const auto& v) { return v.has_value(); })) {
    return 0;
  }
  sd::Props now;
  if (const int err = slices_.read(uid, now); err != 0) {
    return err;
  }
  bool any = false;
  for (size_t i = 0; i < 4; ++i) {
    if (w[i] && !w[i]->scale && w[i]->absolute == sd::part(now, int(i)).absolute) {
      w[i].reset();  // held already
    }
    any = any || w[i].has_value();
  }
  return any ? slices_.push(uid, w) : 0;
}

int SystemdBackend::refreshFollowers() {
  if (const int err = slices_.relist(); err != 0) {
    return err;
  }
  for (const uint32_t uid : slices_.loadedUids()) {
    if (std::find(probes_.begin(), probes_.end(), uid) == probes_.end() &&
        !dropIns_.hasOwn(uid)) {
      if (const int err = refresh(uid); err != 0) {
        return err;
      }
    }
  }
  return 0;
}

// Root's slice keeps what systemd held for it before container 0 was
// first set: asked while the template is not there yet. With the template
// there already and no root file, what root held before is no longer to
// be had: no limit.
int SystemdBackend::rootExemption(bool hadTemplate, std::string& text) {
  sd::Props props;
  if (!hadTemplate) {
    if (const int err = slices_.read(0, props); err != 0) {
      return err;
    }
  }
  text = sd::rootDropInText(props);
  return 0;
}

// Undoes a refused change; a failure of the undo does not replace the
// message of the refusal, which is what the caller reports.
void SystemdBackend::undo(int err, const std::function<void()>& steps) {
  char saved[4096];
  const bool had = copyRecordedMessage(err, saved, sizeof saved) >= 0;
  steps();
  if (had) {
    failWith(err, saved);
  }
}

// Root's file is there whenever the template is: made before it, removed
// after it.
int SystemdBackend::setTemplate(const std::optional<Limits>& limits) {
  using sd::kRootDropIn, sd::kTemplateDropIn, sd::kTemplateScope;
  std::string oldTemplate;
  std::string oldRoot;
  const bool hadTemplate = dropIns_.read(kTemplateScope, kTemplateDropIn, oldTemplate) == 0;
  const bool hadRoot = dropIns_.read(0, kRootDropIn, oldRoot) == 0;
  const std::optional<std::string> text =
      limits ? std::optional(sd::dropInText(0, *limits)) : std::nullopt;
  const auto writeTemplate = [this](const std::optional<std::string>& t) {
    templateChanged_ = true;
    template_.reset();
    return dropIns_.write(kTemplateScope, kTemplateDropIn, t);
  };
  int err = 0;
  if (limits && !hadRoot) {
    std::string root;
    if ((err = rootExemption(hadTemplate, root)) == 0) {
      err = dropIns_.write(0, kRootDropIn, root);
    }
  }
  if (err == 0 && !(hadTemplate && text == oldTemplate)) {
    err = writeTemplate(text);
  }
  if (err == 0 && !limits && hadRoot) {
    err = dropIns_.write(0, kRootDropIn, std::nullopt);
  }
  if (err == 0) {
    err = refreshFollowers();
  }
  if (err != 0) {  // back to the old files, and the slices to what they say
    undo(err, [&] {
      if (hadRoot) {
        dropIns_.write(0, kRootDropIn, oldRoot);
      }
      writeTemplate(hadTemplate ? std::optional(oldTemplate) : std::nullopt);
      if (!hadRoot) {
        dropIns_.write(0, kRootDropIn, std::nullopt);
      }
      refreshFollowers();
    });
  }
  return err;
}

int SystemdBackend::setLimits(uint32_t id, const Limits& limits) {
  if (id == 0) {
    return setTemplate(limits);
  }
  if (const int err = usable(id); err != 0) {
    return err;
  }
  std::string old;
  const bool had = dropIns_.read(id, sd::kOwnDropIn, old) == 0;
  const std::string text = sd::dropInText(id, limits);
  // An apply-all (at boot, say) mostly finds each file as it is.
  int err = 0;
  if (!(had && old == text)) {
    err = dropIns_.write(id, sd::kOwnDropIn, text);
    changed_.insert(id);
  }
  if (err == 0 && (err = refresh(id)) != 0) {
    undo(err, [&] {
      dropIns_.write(id, sd::kOwnDropIn, had ? std::optional(old) : std::nullopt);
      refresh(id);
    });
  }
  return err;
}

int SystemdBackend::getLimits(uint32_t id, Limits& limits, Usage& usage) {
  usage = Usage{};
  std::string text;
  const int64_t scope = id == 0 ? sd::kTemplateScope : int64_t{id};
  if (const int err = dropIns_.read(scope, id == 0 ? sd::kTemplateDropIn : sd::kOwnDropIn, text);
      err != 0) {
    if (err != ENOENT && err != ENOTDIR) {
      return err;
    }
    std::string followed;
    return id != 0 && dropIns_.read(sd::kTemplateScope, sd::kTemplateDropIn, followed) == 0
               ? kErrFollowsDefault
               : ENOENT;
  }
  sd::Props props;
  bool asked = id != 0;
  if (id == 0) {  // no slice of its own: what its file says
    const sd::Wanted own = sd::ownValues(text);
    for (size_t i = 0; i < 4; ++i) {
      sd::part(props, int(i)) = own[i].value_or(sd::Value{});
    }
  } else {
    bool yes = false;
    if (const int err = slices_.loaded(id, yes); err != 0) {
      return err;
    }
    if (yes) {
      slices_.usage(id, usage);
    } else if (!dropIns_.hasUnitFile(id)) {
      const sd::Deciders deciders = dropIns_.deciders(id);
      asked = !std::all_of(deciders.begin(), deciders.end(), [](const sd::Decider& d) {
        return d.source == sd::Source::kOurs;
      });
      for (size_t i = 0; i < 4 && !asked; ++i) {
        sd::part(props, int(i)) = deciders[i].value;
      }
    }
  }
  if (asked) {
    if (const int err = slices_.read(id, props); err != 0) {
      return err;
    }
  }
  limits = sd::fromProps(props, sd::recordedLimits(text));
  return 0;
}

int SystemdBackend::ownIds(std::vector<uint32_t>& ids) { return dropIns_.ownIds(ids); }

int SystemdBackend::remove(uint32_t id) {
  std::string old;
  if (const int err = dropIns_.read(id == 0 ? sd::kTemplateScope : int64_t{id},
                                    id == 0 ? sd::kTemplateDropIn : sd::kOwnDropIn, old);
      err != 0) {
    return err == ENOENT || err == ENOTDIR ? ENOENT : err;
  }
  if (id == 0) {
    return setTemplate(std::nullopt);
  }
  int err = dropIns_.write(id, sd::kOwnDropIn, std::nullopt);
  changed_.insert(id);
  if (err == 0 && (err = refresh(id)) != 0) {
    undo(err, [&] {
      dropIns_.write(id, sd::kOwnDropIn, old);
      refresh(id);
    });
  }
  return err;
}

int SystemdBackend::sessions(int64_t id, std::vector<Session>& out) {
  out.clear();
  if (id == 0) {
    return 0;  // container 0 is no slice of its own
  }
  return sessions_.list(id, [this](uint32_t uid) { return dropIns_.hasOwn(uid); }, out);
}

int SystemdBackend::place(uint32_t uid, pid_t pid) { return placement_->place(uid, pid); }

int SystemdBackend::locate(uint32_t uid, pid_t pid, Spot& spot, std::string& group,
                           std::string* text) {
  return placement_->locate(uid, pid, spot, group, text);
}

int SystemdBackend::unplace(pid_t pid, const std::string& origin) {
  return placement_->unplace(pid, origin);
}

int SystemdBackend::pendingFd() { return sd_bus_get_fd(manager_.get()); }

int SystemdBackend::drain(bool readable) { return placement_->drain(readable); }

}  // namespace kf
