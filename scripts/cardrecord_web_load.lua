-- wrk script for scripts/cardrecord_web_load.sh: every connection alternates
-- between polling the live lines (as the live page does) and fetching one of
-- the first recordings in 64 KiB ranges (as a player does). At the end the
-- answers are counted by status.
local threads = {}
function setup(thread)
  table.insert(threads, thread)
end

local n = 0
ok, partial, missing, beyond, other = 0, 0, 0, 0, 0

function request()
  n = n + 1
  if n % 2 == 0 then
    return wrk.format("GET", "/api/lines")
  end
  local id = math.floor(n / 2) % 32 + 1
  local from = (math.floor(n / 64) % 2) * 32768
  -- Headers given here replace wrk's own (the session cookie): copied first.
  local headers = {}
  for k, v in pairs(wrk.headers) do headers[k] = v end
  headers["Range"] = "bytes=" .. from .. "-" .. (from + 65535)
  return wrk.format("GET", "/calls/" .. id .. "/audio.wav", headers)
end

function response(status, headers, body)
  if status == 200 then ok = ok + 1
  elseif status == 206 then partial = partial + 1
  elseif status == 404 then missing = missing + 1
  elseif status == 416 then beyond = beyond + 1
  else other = other + 1 end
end

function done(summary, latency, requests)
  local t = {ok = 0, partial = 0, missing = 0, beyond = 0, other = 0}
  for _, thread in ipairs(threads) do
    for k, _ in pairs(t) do t[k] = t[k] + thread:get(k) end
  end
  io.write(string.format("answers: %d lines (200), %d recording ranges (206), %d recordings not yet there (404), " ..
                         "%d ranges past a short recording's end (416), %d other\n",
                         t.ok, t.partial, t.missing, t.beyond, t.other))
end
