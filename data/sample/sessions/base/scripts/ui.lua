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

-- The hero's level-up bonuses: leadership whatever is picked, and one rune
-- of the kind the player picks with the first or the second button.
function calc_levelup()
  Levelup.add(0, "leadership", 50)
  Levelup.add(1, "rune_might", 1)
  Levelup.add(2, "rune_mind", 1)
  return true
end
