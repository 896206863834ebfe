-- Run by nvim_test.sh in a headless Neovim: opens a source with a mistake
-- and checks, through the editor's own LSP client, that the diagnostic
-- arrives, that go to definition moves the cursor and that hover shows the
-- built-in's description.
local lsp_path, source = RF2_LSP, RF2_SOURCE
local failures = 0
local function check(ok, what)
  if ok then
    io.stdout:write("ok   " .. what .. "\n")
  else
    io.stdout:write("FAIL " .. what .. "\n")
    failures = failures + 1
  end
end

require("rf2").setup({ cmd = { lsp_path }, debounce_ms = 0 })
vim.cmd("edit " .. vim.fn.fnameescape(source))
local buf = vim.api.nvim_get_current_buf()
check(vim.bo[buf].filetype == "refal2", "filetype refal2 for a .ref file")

local got = vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 20)
local d = vim.diagnostic.get(buf)[1] or {}
check(got and d.message == "unknown function NOPE" and d.lnum == 0 and d.col == 6
        and d.severity == vim.diagnostic.severity.ERROR,
      "the diagnostic arrives: " .. vim.inspect(d.message) .. " at " .. tostring(d.lnum) .. ":" .. tostring(d.col))

-- Line 3 "H = <F 'x'>": F is defined on line 2.
vim.api.nvim_win_set_cursor(0, { 3, 5 })
vim.lsp.buf.definition()
local moved = vim.wait(10000, function() return vim.api.nvim_win_get_cursor(0)[1] == 2 end, 20)
local cur = vim.api.nvim_win_get_cursor(0)
check(moved and cur[2] == 0, "go to definition moves the cursor to 2:0, is at " .. cur[1] .. ":" .. cur[2])

-- Line 2 "F e.1 = <print-line e.1>": hover on print-line.
vim.api.nvim_win_set_cursor(0, { 2, 12 })
vim.lsp.buf.hover()
local text = ""
vim.wait(10000, function()
  for _, w in ipairs(vim.api.nvim_list_wins()) do
    if vim.api.nvim_win_get_config(w).relative ~= "" then
      text = table.concat(vim.api.nvim_buf_get_lines(vim.api.nvim_win_get_buf(w), 0, -1, false), "\n")
      if text ~= "" then return true end
    end
  end
  return false
end, 20)
check(text:find("prints the bytes of its elements and a line feed", 1, true) ~= nil,
      "hover shows the built-in's text: " .. vim.inspect(text))

for _, c in pairs(vim.lsp.get_active_clients()) do c.stop() end
vim.wait(2000, function() return #vim.lsp.get_active_clients() == 0 end, 20)
if failures > 0 then vim.cmd("cquit 1") end
vim.cmd("qall!")
