-- A real editor session with quorvel-lsp: Neovim's own language-server client, which counts
-- positions in UTF-16 units, opens a file whose lines hold characters outside ASCII (one of
-- them outside the Basic Multilingual Plane) and an error, and reads the diagnostic where the
-- error stands, ending right after it; it edits the buffer after those characters, asks for
-- hover and definition (and an unknown method, refused with MethodNotFound), and formats the
-- buffer, which must then equal `quorvel fmt --stdin` of the same text; then it stops the
-- server, which ends with status 0. Every wait is bounded, and the script always
-- ends Neovim with a status.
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

-- The 0-based byte column of the first `what` in `line`.
local function byte_col(line, what)
  return assert(string.find(line, what, 1, true), what .. " is in the line") - 1
end

local function session()
  local server = assert(os.getenv("QUORVEL_LSP"), "QUORVEL_LSP is not set")
  local quorvel = assert(os.getenv("QUORVEL"), "QUORVEL is not set")
  local dir = vim.fn.tempname()
  vim.fn.mkdir(dir, "p")
  local path = dir .. "/demo.qv"
  local first = { "/* é */ let count = 3", 'let bad = "😀" $ count' }
  vim.fn.writefile(first, path)

  local exit_code = nil
  local client_id = vim.lsp.start_client({
    name = "quorvel", cmd = { server }, root_dir = dir,
    on_exit = function(code) exit_code = code end,
  })
  check(client_id ~= nil, "client started")
  vim.cmd("edit " .. vim.fn.fnameescape(path))
  local buf = vim.api.nvim_get_current_buf()
  vim.lsp.buf_attach_client(buf, client_id)

  check(vim.wait(WAIT_MS, function() return #vim.diagnostic.get(buf) > 0 end, 20), "diagnostics arrived")
  local d = vim.diagnostic.get(buf)[1]
  check(d.lnum == 1 and d.col == byte_col(first[2], "$"), "diagnostic at the '$' after the emoji")
  check(d.end_lnum == 1 and d.end_col == d.col + 1, "diagnostic ends right after the '$'")
  check(d.message == "unexpected character '$'", "diagnostic message")
  check(d.severity == vim.diagnostic.severity.ERROR and d.source == "quorvel", "error from quorvel")

  local text = { "/* é 😀 */ let count=3", "fn add(a,b):", "  return a+b", 'print("€", add(count, 1)) $' }
  vim.api.nvim_buf_set_lines(buf, 0, -1, false, text)
  check(vim.wait(WAIT_MS, function()
    local now = vim.diagnostic.get(buf)
    return #now == 1 and now[1].lnum == 3
  end, 20), "diagnostic of the new text")
  check(vim.diagnostic.get(buf)[1].col == byte_col(text[4], "$"), "at the '$' after the euro sign")

  -- Typing as a user does: the " $" taken away, then an "x" after the emoji.
  local dollar = byte_col(text[4], " $")
  vim.api.nvim_buf_set_text(buf, 3, dollar, 3, dollar + 2, { "" })
  local after_emoji = byte_col(text[1], " */")
  vim.api.nvim_buf_set_text(buf, 0, after_emoji, 0, after_emoji, { "x" })
  check(vim.wait(WAIT_MS, function() return #vim.diagnostic.get(buf) == 0 end, 20), "edited text is clean")
  local lines = vim.api.nvim_buf_get_lines(buf, 0, -1, false)

  local function request(method, params)
    local replies = vim.lsp.buf_request_sync(buf, method, params, WAIT_MS)
    assert(replies and replies[client_id], method .. " got no reply")
    assert(not replies[client_id].err, method .. " failed")
    return replies[client_id].result
  end
  -- The position of the cursor on byte column `col` of line `row` (0-based), as Neovim sends it.
  local function at(row, col)
    vim.api.nvim_win_set_cursor(0, { row + 1, col })
    return vim.lsp.util.make_position_params(0, "utf-16")
  end
  local function byte_of(row, character)
    return vim.str_byteindex(lines[row + 1], character, true)
  end

  -- Straight to the client: the buffer's request helper sends only what capabilities announce.
  local unknown = vim.lsp.get_client_by_id(client_id).request_sync("quorvel/unknownRequest", {}, WAIT_MS, buf)
  check(unknown and unknown.err and unknown.err.code == -32601,
    "an unknown request is answered with MethodNotFound")

  local hover = request("textDocument/hover", at(3, byte_col(lines[4], "add") + 1))
  check(hover.contents.kind == "markdown", "hover is markdown")
  check(hover.contents.value == "```quorvel\nfn add(a, b)\n```\nUser function declared in `demo.qv`.",
    "hover text of a user function")
  check(byte_of(3, hover.range.start.character) == byte_col(lines[4], "add")
    and byte_of(3, hover.range["end"].character) == byte_col(lines[4], "add") + 3, "hover range on add")
  local print_hover = request("textDocument/hover", at(3, 1))
  check(print_hover.contents.value:find("fn print(values...)", 1, true) ~= nil, "hover text of print")

  local target = request("textDocument/definition", at(3, byte_col(lines[4], "count") + 1))
  check(target.uri == vim.uri_from_bufnr(buf), "definition in the same file")
  check(target.range.start.line == 0 and byte_of(0, target.range.start.character) == byte_col(lines[1], "let"),
    "definition of count at its let")

  local original = table.concat(lines, "\n") .. "\n"
  check(original:find("😀x */", 1, true) ~= nil, "the x stands after the emoji")
  local expected = vim.fn.system({ quorvel, "fmt", "--stdin" }, original)
  check(vim.v.shell_error == 0, "quorvel fmt --stdin ran")
  local edits = request("textDocument/formatting",
    { textDocument = { uri = vim.uri_from_bufnr(buf) }, options = { tabSize = 4, insertSpaces = true } })
  check(#edits == 1, "one formatting edit")
  vim.lsp.util.apply_text_edits(edits, buf, "utf-16")
  local formatted = vim.api.nvim_buf_get_lines(buf, 0, -1, false)
  if formatted[#formatted] == "" then table.remove(formatted) end
  check(table.concat(formatted, "\n") .. "\n" == expected, "formatted buffer equals quorvel fmt --stdin")

  vim.lsp.stop_client(client_id)
  check(vim.wait(WAIT_MS, function() return exit_code ~= nil end, 20), "server stopped")
  check(exit_code == 0, "server ended with status 0 after shutdown and exit")
  vim.fn.delete(dir, "rf")
end

local ok, problem = pcall(session)
if not ok then
  say("FAIL: " .. tostring(problem))
  os.exit(1)
end
say("neovim session passed")
os.exit(0)
