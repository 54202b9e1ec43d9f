// Consent for incoming transfers: which senders may send files without asking (trusted, or
// approved for a while after the user accepted one of their files), and the decisions that held
// authorization requests wait for.
//
// A sender ("host" below) is what ConsentKey gives for a request (peer_wire.h): the full
// fingerprint of the key a device proved over TLS, or else the connection's address. Every map
// here is keyed by it, so a keyed device's approvals, trust, grants and held requests follow its
// key and never its address. Trust lasts until Revoke, RevokeAll or the end of the process; an
// approval lasts approvalWindow from the last accept, measured on the monotonic clock given at
// construction, and ends early with a decline of that sender. Nothing here is persisted: the
// owner trusts remembered keys again at start.
//
// Thread-safe. Nothing is called and nobody waits while mu_ is held; the only lock taken inside it
// is a held request's own slot lock, which never takes mu_ in turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "sync/net/env.h"
#include "sync/net/peer_batch.h"
#include "sync/peer_server/batch_consent.h"

namespace lumodesk::sync {

class TransferAuth {
 public:
  // Approvals run on env's monotonic clock.
  TransferAuth(Env env, std::chrono::milliseconds approvalWindow);
  TransferAuth(const TransferAuth&) = delete;
  TransferAuth& operator=(const TransferAuth&) = delete;

  // The host may send without asking, for the rest of the run.
  void Trust(const std::string& host);
  // The host may send without asking for approvalWindow from now.
  void Approve(const std::string& host);
  // Ends the trust and the approval of host; a request it has held stays held.
  void Revoke(const std::string& host);
  // The user's answer to the held request of that ID. Only a request that is held and still
  // undecided takes it: accepting approves the request's own host for approvalWindow (and trusts
  // it when trust is set), declining ends that host's approval, and true is returned. A request
  // that was decided, expired or abandoned, or an unknown ID, changes nothing and gives false, so
  // a late answer never grants what the user was no longer asked.
  bool Accept(const std::string& requestId, bool trust);
  bool Decline(const std::string& requestId);
  // Forgets every trust and approval; held requests stay held.
  void RevokeAll();
  // Whether host is trusted or approved at this moment: the one test of both the authorization
  // route and the upload route.
  bool MaySend(const std::string& host) const;
  // An authorization of host was answered "go ahead": one upload may follow within
  // kUploadGrantLimit even if the approval ends meanwhile (limits.h).
  void Grant(const std::string& host);
  // Whether an upload from host may be stored: MaySend, or else a grant of it, which this uses
  // up. Revoking, or a decline of the host, ends its grants as well.
  bool MayUpload(const std::string& host);
  // Whether host is trusted (an approval alone does not count).
  bool IsTrusted(const std::string& host) const;

  // A sender that may send without asking now.
  struct Standing {
    std::string host;
    bool trusted = false;
    // The end of its approval while one runs (it may be trusted as well).
    std::optional<std::chrono::steady_clock::time_point> approvedUntil;
  };
  // Every trusted sender and every one approved at this moment, in the order of their keys.
  std::vector<Standing> List() const;
  // Batches (batch_consent.h). A held request that declares a batch is answered for that batch
  // alone: its accept lets the batch come and approves nothing else (trust, when asked for, is
  // given as ever); a decline of a host, or revoking it, ends its batches with its approval.
  // The declared batch of a host that may send already: its files keep coming when the approval
  // ends meanwhile.
  void OpenBatch(const std::string& host, const std::string& id, const BatchDeclaration& declared);
  // Whether the file may come under batch id of host, counting it (BatchConsent::Take).
  bool TakeBatchFile(const std::string& host, const std::string& id, const std::string& name,
                     int64_t size);
  // An upload from host runs: its batches do not lapse meanwhile.
  void UploadStarted(const std::string& host);
  void UploadEnded(const std::string& host);

  enum class Outcome { kAccepted, kDeclined, kExpired, kAbandoned };

  // One authorization request waiting for the user: registered while the object lives.
  class Held {
   public:
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();
    // "<host>_<ms>": the host and the time the request was raised, in Unix milliseconds (a later
    // millisecond when another held request has that ID already).
    const std::string& id() const { return id_; }
    // Waits for the first decision offered, for at most hold (on the monotonic clock), or until
    // stop fires (the client went away, or the server stops): accepted, declined, expired or
    // abandoned. An expired or abandoned request takes no decision afterwards.
    Outcome Wait(std::stop_token stop, std::chrono::milliseconds hold);

   private:
    friend class TransferAuth;
    struct Slot;
    Held(TransferAuth& auth, std::string host, std::string id, std::shared_ptr<Slot> slot);
    TransferAuth& auth_;
    std::string host_;
    std::string id_;
    std::shared_ptr<Slot> slot_;
  };

  // Registers a request from host raised at nowMs (Unix ms), for the declared batch id when one
  // is given. The registry must outlive it.
  // Nothing, and nothing registered, when host holds kMaxHeldAuthPerHost requests already or
  // kMaxHeldAuthTotal are held in all (limits.h): such a request is to be declined at once.
  std::unique_ptr<Held> Hold(const std::string& host, int64_t nowMs,
                             const std::string& batchId = {},
                             const std::optional<BatchDeclaration>& batch = std::nullopt);
  // Number of requests held now.
  size_t HeldCount() const;

 private:
  bool decide(const std::string& requestId, bool accept, bool trust);
  std::chrono::steady_clock::time_point now() const;

  const Env env_;
  const std::chrono::milliseconds approvalWindow_;
  mutable std::mutex mu_;
  std::map<std::string, bool> trustedPeers_;                                      // guarded by mu_
  std::map<std::string, std::chrono::steady_clock::time_point> sessionApproved_;  // guarded by mu_
  std::map<std::string, std::shared_ptr<Held::Slot>> pendingDecisions_;           // guarded by mu_
  std::map<std::string, size_t> heldPerHost_;  // guarded by mu_; hosts with requests held only
  // guarded by mu_; the ends of each host's unused grants, oldest first
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> uploadGrants_;
  BatchConsent batches_;  // guarded by mu_; keyed by host as the approvals are
};

}  // namespace lumodesk::sync
