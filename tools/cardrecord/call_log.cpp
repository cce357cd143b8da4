#include "tools/cardrecord/call_log.h"

#include <algorithm>

#include "tools/cardrecord/clock.h"
#include "tools/cardrecord/log.h"
#include "tools/cardrecord/pg_db.h"
#include "tools/cardrecord/sqlite_db.h"

namespace cardrecord {

namespace {
constexpr int kMaxBackoffMs = 5000;
constexpr int kBatch = 200;
}  // namespace

std::unique_ptr<CallLog> CallLog::Open(const std::string& db_url, const std::string& local_path,
                                       std::string* error) {
  std::unique_ptr<CallLog> log(new CallLog());
  const bool sqlite = db_url.rfind("sqlite:", 0) == 0;
  log->lite_ = std::make_unique<SqliteDb>();
  if (!log->lite_->Open(sqlite ? db_url.substr(7) : local_path, error)) return nullptr;
  if (!sqlite) {
    log->pg_ = std::make_unique<PgDb>(db_url);
    std::string why;
    if (log->pg_->Connect(&why)) {
      log->server_ok_ = true;
      CR_INFO("call log: PostgreSQL %s", log->pg_->SafeUrl().c_str());
    } else {
      log->server_failing_ = true;
      CR_WARN("%s; rows wait in the local queue %s", why.c_str(), local_path.c_str());
    }
    log->queue_length_ = log->lite_->QueueLength();
    log->mark_queue_length_ = log->lite_->MarkQueueLength();
    if (log->queue_length_ > 0 || log->mark_queue_length_ > 0)
      CR_INFO("call log: %lld rows and %lld retention marks waiting in the local queue",
              static_cast<long long>(log->queue_length_), static_cast<long long>(log->mark_queue_length_));
  } else {
    CR_INFO("call log: SQLite %s", db_url.substr(7).c_str());
  }
  log->UpdatePending();
  log->thread_ = std::thread([l = log.get()] { l->Run(); });
  return log;
}

CallLog::~CallLog() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CallLog::Add(CallRow row) {
  {
    std::lock_guard<std::mutex> g(lock_);
    rows_.push_back(std::move(row));
    ++added_;
  }
  pending_.fetch_add(1, std::memory_order_relaxed);
  wake_.notify_all();
}

void CallLog::MarkPurged(const std::string& host, const std::string& file) {
  {
    std::lock_guard<std::mutex> g(lock_);
    purged_.push_back(Mark{host, file, IsoTime(WallNowMs())});
  }
  wake_.notify_all();
}

void CallLog::UpdatePending() {
  size_t in_memory;
  {
    std::lock_guard<std::mutex> g(lock_);
    in_memory = rows_.size() + purged_.size();
  }
  pending_.store(static_cast<int64_t>(in_memory) + (pg_ ? queue_length_ + mark_queue_length_ : 0),
                 std::memory_order_relaxed);
}

bool CallLog::Flush(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> g(lock_);
  const uint64_t target = added_;
  ++flush_waiters_;
  wake_.notify_all();
  auto all_there = [&] {
    return stored_ >= target && purged_.empty() && (!pg_ || (queue_length_ == 0 && mark_queue_length_ == 0));
  };
  // The queue lengths belong to the writer thread; they are read here only
  // under lock_, which the writer holds when it changes them.
  const bool ok = done_.wait_until(g, end, all_there);
  --flush_waiters_;
  return ok;
}

void CallLog::WriteLocal() {
  for (;;) {
    CallRow row;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (rows_.empty()) break;
      row = rows_.front();
    }
    std::string why;
    const bool ok = pg_ ? lite_->Enqueue(row, &why) : lite_->InsertCall(row, &why);
    if (!ok) {
      if (!local_failing_) CR_ERROR("%s; the row is kept and tried again every second", why.c_str());
      local_failing_ = true;
      return;
    }
    if (local_failing_) CR_INFO("call log writable again");
    local_failing_ = false;
    std::lock_guard<std::mutex> g(lock_);
    rows_.pop_front();
    ++stored_;
    if (pg_) ++queue_length_;
  }
}

void CallLog::WriteMarks() {
  for (;;) {
    Mark m;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (purged_.empty()) break;
      m = purged_.front();
    }
    std::string why;
    if (!lite_->MarkPurged(m.host, m.file, m.when, pg_ != nullptr, &why)) {
      if (!marks_failing_) CR_ERROR("%s; the mark is kept and tried again every second", why.c_str());
      marks_failing_ = true;
      return;
    }
    marks_failing_ = false;
    std::lock_guard<std::mutex> g(lock_);
    purged_.pop_front();
    if (pg_) ++mark_queue_length_;
  }
}

void CallLog::ServerLost(const std::string& why) {
  if (!server_failing_) CR_WARN("%s; rows wait in the local queue", why.c_str());
  server_failing_ = true;
  server_ok_ = false;
  next_connect_ms_ = MonoNowMs() + backoff_ms_;
}

void CallLog::DeliverQueue() {
  if (!pg_ || (queue_length_ == 0 && mark_queue_length_ == 0)) return;
  if (!pg_->connected()) {
    if (MonoNowMs() < next_connect_ms_) return;
    std::string why;
    if (!pg_->Connect(&why)) {
      ServerLost(why);
      backoff_ms_ = std::min(backoff_ms_ * 2, kMaxBackoffMs);
      return;
    }
  }
  backoff_ms_ = 500;
  std::vector<SqliteDb::Queued> batch;
  std::string why;
  while (lite_->PeekQueue(kBatch, &batch, &why) && !batch.empty()) {
    for (const SqliteDb::Queued& q : batch) {
      if (!pg_->InsertCall(q.row, &why)) {
        if (!pg_->connected()) return ServerLost(why);
        // The server is there and refuses this row: keep it in the local
        // table so that it is not lost, and go on with the others.
        std::string why2;
        CR_ERROR("%s; call of line %u kept in the local call log instead", why.c_str(), q.row.line);
        if (!lite_->InsertCall(q.row, &why2)) {
          CR_ERROR("%s", why2.c_str());
          return;
        }
      }
      if (!lite_->Dequeue(q.seq, &why)) {
        CR_ERROR("%s", why.c_str());
        return;
      }
      std::lock_guard<std::mutex> g(lock_);
      --queue_length_;
    }
  }
  std::vector<SqliteDb::QueuedMark> marks;
  while (lite_->PeekMarks(kBatch, &marks, &why) && !marks.empty()) {
    for (const SqliteDb::QueuedMark& m : marks) {
      if (!pg_->InsertPurged(m.host, m.file, m.when, &why)) {
        if (!pg_->connected()) return ServerLost(why);
        // Refused by a server that is there: the local `purged` has it.
        CR_ERROR("%s; the removal of %s is noted in the local call log only", why.c_str(), m.file.c_str());
      }
      if (!lite_->DequeueMark(m.seq, &why)) {
        CR_ERROR("%s", why.c_str());
        return;
      }
      std::lock_guard<std::mutex> g(lock_);
      --mark_queue_length_;
    }
  }
  if (server_failing_) {
    CR_INFO("PostgreSQL %s reachable again", pg_->SafeUrl().c_str());
    server_failing_ = false;
  }
  server_ok_ = true;
}

void CallLog::Run() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    const bool stopping = stop_;
    g.unlock();
    WriteLocal();
    WriteMarks();
    DeliverQueue();
    UpdatePending();
    g.lock();
    done_.notify_all();
    if (stopping) break;
    // Rows, a flush or the stop wake the thread; otherwise it retries every
    // 200 ms while something is waiting, else once a second.
    const bool waiting =
        !rows_.empty() || !purged_.empty() || (pg_ && (queue_length_ > 0 || mark_queue_length_ > 0));
    const bool urgent = flush_waiters_ > 0 && waiting;
    wake_.wait_for(g, std::chrono::milliseconds(urgent ? 50 : waiting ? 200 : 1000), [&] {
      return stop_ || (!rows_.empty() && !local_failing_) || (!purged_.empty() && !marks_failing_);
    });
  }
}

}  // namespace cardrecord
