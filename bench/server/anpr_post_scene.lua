-- wrk script of anpr_throughput.sh: every request POSTs samples/scene-01.jpg as the "image"
-- part of a multipart form; an answer counts as an error unless its status is 2xx and its
-- body says "success": true. The done hook prints one line the shell script reads.
local scene_path = os.getenv("ANPR_SCENE")
local file = assert(io.open(scene_path, "rb"))
local scene = file:read("*a")
file:close()

local boundary = "tavrinbench7f3a9c"
wrk.method = "POST"
wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
wrk.body = "--" .. boundary .. "\r\n" ..
  'Content-Disposition: form-data; name="image"; filename="scene-01.jpg"\r\n' ..
  "Content-Type: image/jpeg\r\n\r\n" .. scene .. "\r\n--" .. boundary .. "--\r\n"

local threads = {}
function setup(thread)
  table.insert(threads, thread)
end

function init()
  failed = 0
end

function response(status, headers, body)
  if status < 200 or status > 299 or not string.find(body, '"success": true', 1, true) then
    failed = failed + 1
  end
end

function done(summary, latency, requests)
  local failed_answers = 0
  for _, thread in ipairs(threads) do
    failed_answers = failed_answers + thread:get("failed")
  end
  local e = summary.errors
  local socket_errors = e.connect + e.read + e.write + e.timeout
  io.write(string.format(
    "RESULT requests=%d seconds=%.3f rate=%.3f median_ms=%.1f p99_ms=%.1f socket_errors=%d failed_answers=%d\n",
    summary.requests, summary.duration / 1e6, summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, socket_errors, failed_answers))
end
