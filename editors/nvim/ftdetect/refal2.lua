-- Refal-2 sources: *.ref files.
vim.api.nvim_create_autocmd({ "BufRead", "BufNewFile" }, {
  pattern = "*.ref",
  callback = function() vim.bo.filetype = "refal2" end,
})
