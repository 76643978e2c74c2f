-- A real editor session with quorvel-lsp: Neovim's own language-server client opens a file
-- with an error and reads the diagnostics, fixes it, asks for hover and definition, and
-- formats the buffer, which must then equal `quorvel fmt --stdin` of the same text; then it
-- stops the server. Every wait is bounded, and the script always ends Neovim with a status.
-- Run: QUORVEL_LSP=... QUORVEL=... nvim --headless --clean -n -i NONE -c "luafile THIS"
local WAIT_MS = 15000

local function say(text)
  io.stdout:write(text .. "\n")
  io.stdout:flush()
end

local function check(condition, what)
  if not condition then error(what, 2) end
  say("ok: " .. what)
end

local function session()
  local server = assert(os.getenv("QUORVEL_LSP"), "QUORVEL_LSP is not set")
  local quorvel = assert(os.getenv("QUORVEL"), "QUORVEL is not set")
  local dir = vim.fn.tempname()
  vim.fn.mkdir(dir, "p")
  local path = dir .. "/demo.qv"
  vim.fn.writefile({ "let count = 3", "let bad = count $ 1" }, path)

  local client_id = vim.lsp.start_client({ name = "quorvel", cmd = { server }, root_dir = dir })
  check(client_id ~= nil, "client started")
  vim.cmd("edit " .. vim.fn.fnameescape(path))
  local buf = vim.api.nvim_get_current_buf()
  vim.lsp.buf_attach_client(buf, client_id)

  check(vim.wait(WAIT_MS, function() return #vim.diagnostic.get(buf) > 0 end, 20), "diagnostics arrived")
  local d = vim.diagnostic.get(buf)[1]
  check(d.lnum == 1 and d.col == 16, "diagnostic at line 1, column 16")
  check(d.message == "unexpected character '$'", "diagnostic message")
  check(d.severity == vim.diagnostic.severity.ERROR and d.source == "quorvel", "error from quorvel")

  local text = { "let count=3", "fn add(a,b):", "  return a+b", "print(add(count, 1))" }
  vim.api.nvim_buf_set_lines(buf, 0, -1, false, text)
  check(vim.wait(WAIT_MS, function() return #vim.diagnostic.get(buf) == 0 end, 20), "fixed text is clean")

  local uri = vim.uri_from_bufnr(buf)
  local function request(method, params)
    local replies = vim.lsp.buf_request_sync(buf, method, params, WAIT_MS)
    assert(replies and replies[client_id], method .. " got no reply")
    assert(not replies[client_id].err, method .. " failed")
    return replies[client_id].result
  end
  local at = function(line, character)
    return { textDocument = { uri = uri }, position = { line = line, character = character } }
  end

  local hover = request("textDocument/hover", at(3, 7))
  check(hover.contents.kind == "markdown", "hover is markdown")
  check(hover.contents.value == "```quorvel\nfn add(a, b)\n```\nUser function declared in `demo.qv`.",
    "hover text of a user function")
  local print_hover = request("textDocument/hover", at(3, 1))
  check(print_hover.contents.value:find("fn print(val: any)", 1, true) ~= nil, "hover text of print")

  local target = request("textDocument/definition", at(3, 11))
  check(target.uri == uri, "definition in the same file")
  check(target.range.start.line == 0 and target.range["end"].character == 5, "definition of count")

  local original = table.concat(text, "\n") .. "\n"
  local expected = vim.fn.system({ quorvel, "fmt", "--stdin" }, original)
  check(vim.v.shell_error == 0, "quorvel fmt --stdin ran")
  local edits = request("textDocument/formatting",
    { textDocument = { uri = uri }, options = { tabSize = 4, insertSpaces = true } })
  check(#edits == 1, "one formatting edit")
  vim.lsp.util.apply_text_edits(edits, buf, "utf-16")
  local lines = vim.api.nvim_buf_get_lines(buf, 0, -1, false)
  if lines[#lines] == "" then table.remove(lines) end
  check(table.concat(lines, "\n") .. "\n" == expected, "formatted buffer equals quorvel fmt --stdin")

  vim.lsp.stop_client(client_id)
  check(vim.wait(WAIT_MS, function() return vim.lsp.get_client_by_id(client_id) == nil end, 20),
    "server stopped")
  vim.fn.delete(dir, "rf")
end

local ok, problem = pcall(session)
if not ok then
  say("FAIL: " .. tostring(problem))
  os.exit(1)
end
say("neovim session passed")
os.exit(0)
