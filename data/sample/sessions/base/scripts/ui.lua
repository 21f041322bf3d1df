-- Texts the sample's forms ask the scripts for.
function ui_greet(name)
  return "Hello, " .. name
end

function hour()
  return "noon"
end

function gen_title(what)
  if what == nil then return "Ulmgard" end
  return "Ulmgard: " .. what
end
