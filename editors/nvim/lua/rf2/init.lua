-- rf2-lsp for Neovim (0.7 and later): require("rf2").setup() starts the
-- server for every refal2 buffer and attaches it, one server for all.
--   require("rf2").setup({ cmd = { "/path/to/rf2-lsp" }, debounce_ms = 150 })
local M = {}

local client_id

local function attach(opts, bufnr)
  if client_id and not vim.lsp.client_is_stopped(client_id) then
    vim.lsp.buf_attach_client(bufnr, client_id)
    return
  end
  local file = vim.api.nvim_buf_get_name(bufnr)
  local root = file ~= "" and vim.fn.fnamemodify(file, ":p:h") or vim.loop.cwd()
  client_id = vim.lsp.start_client({
    name = "rf2-lsp",
    cmd = opts.cmd or { "rf2-lsp" },
    root_dir = root,
    init_options = { debounceMs = opts.debounce_ms or 150 },
    on_attach = opts.on_attach,
  })
  if client_id then vim.lsp.buf_attach_client(bufnr, client_id) end
end

function M.setup(opts)
  opts = opts or {}
  local group = vim.api.nvim_create_augroup("rf2_lsp", { clear = true })
  vim.api.nvim_create_autocmd("FileType", {
    group = group,
    pattern = "refal2",
    callback = function(args) attach(opts, args.buf) end,
  })
  -- Buffers already open when setup runs.
  for _, b in ipairs(vim.api.nvim_list_bufs()) do
    if vim.api.nvim_buf_is_loaded(b) and vim.bo[b].filetype == "refal2" then attach(opts, b) end
  end
end

return M
