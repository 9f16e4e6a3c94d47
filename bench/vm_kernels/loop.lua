local acc = 0
for i = 1, 10000000 do
    acc = acc + (i * i) % 7
end
print(acc)
