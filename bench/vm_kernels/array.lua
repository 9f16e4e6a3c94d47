local a = {}
for j = 0, 9999 do a[j] = 0 end
for pass = 1, 1000 do
    for j = 0, 9999 do
        a[j] = pass + j
    end
end
print(a[9999])
